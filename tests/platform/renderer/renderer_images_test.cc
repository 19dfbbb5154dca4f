// A renderer keeps the newest picture of the image views in its window and
// of no others: once a view leaves the tree its picture leaves the server,
// so a screen that comes and goes does not leave pictures behind, and a
// view shown again starts afresh with its new picture.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/FileManager.h"
#include "platform/MainLoop.h"
#include "platform/ui/picture.h"
#include "platform/renderer/Renderer.h"
#include "platform/ui/ImageView.h"
#include "platform/ui/Window.h"

namespace platform::renderer {
namespace {

TEST(RendererImagesTest, ARemovedViewsPictureLeavesTheServerWhetherChangesOrASnapshotGoOut) {
  struct Case {
    const char* name;
    bool snapshot;  // the removal goes out in a snapshot (a new page) rather than as changes
  };
  const Case cases[] = {{"changes", false}, {"snapshot", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto loop = MainLoop::create();
    char folder[] = "/tmp/renderer-images-XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    auto window = std::make_shared<Window>(Rect(0, 0, 320, 480));
    auto root = std::make_shared<View>();
    window->setRootView(root);
    auto kept = std::make_shared<ImageView>(picture(10, 10));
    root->addSubview(kept);
    Renderer::Options options;
    options.uploadFolder = folder;
    options.printUrl = false;
    auto renderer = Renderer::start(window, options);
    ASSERT_NE(renderer, nullptr);
    const LatestImageStore& store = renderer->server().images();
    renderer->mirror().flush();
    const LatestImageStore::Held before = store.held();
    ASSERT_EQ(before.pictures, 1u);

    // Three more views, each with a second picture so the server holds
    // generation 2 of each.
    std::vector<std::shared_ptr<ImageView>> extra;
    for (uint32_t i = 0; i < 3; ++i) {
      extra.push_back(std::make_shared<ImageView>(picture(20 + i, 20)));
      root->addSubview(extra.back());
    }
    renderer->mirror().flush();
    for (uint32_t i = 0; i < extra.size(); ++i) extra[i]->setImage(picture(30 + i, 30));
    renderer->mirror().flush();
    EXPECT_EQ(store.held().pictures, 4u);
    ASSERT_TRUE(store.newest(extra[0]->id()).has_value());
    EXPECT_EQ(store.newest(extra[0]->id())->generation, 2u);

    for (const auto& view : extra) view->removeFromSuperview();
    if (c.snapshot) {
      renderer->mirror().snapshotRequested();
    } else {
      ASSERT_TRUE(renderer->mirror().flush());
    }
    EXPECT_EQ(store.held().pictures, before.pictures);
    EXPECT_EQ(store.held().bytes, before.bytes);
    for (const auto& view : extra) EXPECT_FALSE(store.newest(view->id()).has_value()) << view->id();

    // Shown again with a new picture: the server holds that one, not the
    // one from before the view left.
    extra[0]->setImage(picture(40, 40));
    root->addSubview(extra[0]);
    ASSERT_TRUE(renderer->mirror().flush());
    auto shown = store.newest(extra[0]->id());
    ASSERT_TRUE(shown.has_value());
    EXPECT_EQ(*shown->bytes, pictureBytes(40, 40));
    EXPECT_EQ(store.held().pictures, before.pictures + 1);

    renderer.reset();
    FileManager::remove(folder);
  }
}

}  // namespace
}  // namespace platform::renderer
