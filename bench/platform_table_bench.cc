// A 10,000-row table scrolled from top to bottom, 22 points a step, against
// the named peer: the same table whose data source makes a new cell for
// every row it configures instead of taking one from the pool. Counters:
// cells made, rows configured, the most cells alive at once, and how much
// the resident memory grew over one scroll (flat when cells are reused).
#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <string>

#include "resident_memory.h"
#include "platform/ui/TableView.h"
#include "platform/ui/Window.h"

namespace {

using platform::IndexPath;
using platform::TableView;
using platform::TableViewCell;

constexpr int kRows = 10000;
constexpr double kStep = 22;

using benchsupport::residentKiB;

class CountedCell : public TableViewCell {
 public:
  explicit CountedCell(long* alive) : TableViewCell(platform::TableViewCellStyle::kSubtitle, "row"), alive_(alive) {
    ++*alive_;
  }
  ~CountedCell() override { --*alive_; }

 private:
  long* alive_;
};

class Source : public platform::TableViewDataSource {
 public:
  explicit Source(bool reuse) : reuse_(reuse) {}
  long made = 0;
  long configured = 0;
  long alive = 0;
  long mostAlive = 0;

  int numberOfRows(TableView&, int) override { return kRows; }
  std::shared_ptr<TableViewCell> cellForRow(TableView& table, const IndexPath& row) override {
    std::shared_ptr<TableViewCell> cell = reuse_ ? table.dequeueReusableCell("row") : nullptr;
    if (!cell) {
      cell = std::make_shared<CountedCell>(&alive);
      ++made;
      if (alive > mostAlive) mostAlive = alive;
    }
    ++configured;
    cell->textLabel()->setText("File " + std::to_string(row.row) + ".jpg");
    cell->detailTextLabel()->setText(std::to_string(row.row * 1024) + " bytes");
    return cell;
  }

 private:
  const bool reuse_;
};

void scrollEndToEnd(benchmark::State& state, bool reuse) {
  long made = 0, configured = 0, mostAlive = 0;
  long before = 0, growth = 0;  // the largest growth of one scroll (freed memory stays with the allocator)
  for (auto _ : state) {
    state.PauseTiming();
    auto window = std::make_shared<platform::Window>(platform::Rect(0, 0, 320, 480));
    auto root = std::make_shared<platform::View>();
    window->setRootView(root);
    auto table = std::make_shared<TableView>(platform::Rect(0, 0, 320, 480));
    root->addSubview(table);
    auto source = std::make_shared<Source>(reuse);
    table->setDataSource(source);
    before = residentKiB();
    state.ResumeTiming();

    table->reloadData();
    const double end = table->contentSize().height - table->bounds().size.height;
    for (double y = kStep; y < end; y += kStep) table->setContentOffset({0, y});
    table->setContentOffset({0, end});

    state.PauseTiming();
    growth = std::max(growth, residentKiB() - before);
    made = source->made;
    configured = source->configured;
    mostAlive = source->mostAlive;
    if (table->visibleRows().back().row != kRows - 1) state.SkipWithError("the scroll did not reach the last row");
    state.ResumeTiming();
  }
  state.counters["cells_made"] = static_cast<double>(made);
  state.counters["rows_configured"] = static_cast<double>(configured);
  state.counters["most_cells_alive"] = static_cast<double>(mostAlive);
  state.counters["rss_before_KiB"] = static_cast<double>(before);
  state.counters["rss_growth_KiB"] = static_cast<double>(growth);
}

void BM_TableScrollReusingCells(benchmark::State& state) { scrollEndToEnd(state, true); }
void BM_Peer_TableScrollNewCellPerRow(benchmark::State& state) { scrollEndToEnd(state, false); }

BENCHMARK(BM_TableScrollReusingCells)->Iterations(3)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_Peer_TableScrollNewCellPerRow)->Iterations(3)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
