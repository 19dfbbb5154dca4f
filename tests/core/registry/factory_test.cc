/*
 * Checks a registry in which a registra object stores a maker for one class under a key and
 * Create() on the matching factory builds a new object from that key. Base class, key type and
 * constructor argument types together select the registry, so equal keys in different registries
 * do not clash. The first registration of a key wins, and an unknown key throws. Registries are
 * shared by the whole process, so keys added by one test are still there for the next, and tests
 * that need a new key use one of their own.
 */
#include "core/registry/factory.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

// Two unrelated base classes; each has its own registry.
struct Shape {
  virtual ~Shape() = default;
  virtual std::string name() const = 0;
};
struct Circle : Shape {
  std::string name() const override { return "Circle"; }
};
struct Square : Shape {
  std::string name() const override { return "Square"; }
};

struct Animal {
  virtual ~Animal() = default;
  virtual std::string name() const = 0;
};
struct Cat : Animal {
  std::string name() const override { return "Cat"; }
};

using ShapeFactory = papa::factory<Shape, std::string, 0>;
using AnimalFactory = papa::factory<Animal, std::string, 0>;

// The registrations are function-local statics: they are built on the first call only, so each
// test can call this without caring which test ran before it.
void registerShapes() {
  static papa::registra<Shape, Circle, std::string, 0> circle("circle");
  static papa::registra<Shape, Circle, std::string, 0> round("Round");
  static papa::registra<Shape, Square, std::string, 0> square("square");
  // Same key again with another class: ignored, the first one stays.
  static papa::registra<Shape, Square, std::string, 0> circle_again("circle");
}

void registerAnimals() { static papa::registra<Animal, Cat, std::string, 0> cat("cat"); }

// Asks both registries for each key, so a row also shows that the other base does not know it. For
// "circle" the shape registry makes a Circle and the animal registry throws.
TEST(FactoryTest, LooksUpExactKeysOfItsOwnBase) {
  registerShapes();
  registerShapes();  // a second call registers nothing new
  registerAnimals();
  struct Case {
    std::string key;
    std::string shape;   // made class, empty when the key must be unknown
    std::string animal;  // same for the animal registry
  };
  const Case cases[] = {
      {"circle", "Circle", ""},  // first registration wins over the later Square
      {"Round", "Circle", ""},   // one class under several keys
      {"square", "Square", ""},
      {"Circle", "", ""},        // case matters
      {"round", "", ""},
      {"circle ", "", ""},       // no trimming
      {"", "", ""},
      {"cat", "", "Cat"},        // bases do not mix
  };
  for (const Case& c : cases) {
    // Adds the key to any failure message below. The quotes make the trailing space of "circle "
    // visible.
    SCOPED_TRACE("key '" + c.key + "'");
    if (c.shape.empty()) {
      EXPECT_THROW(ShapeFactory::instance().Create(c.key), papa::unregistered_creator);
    } else {
      EXPECT_EQ(ShapeFactory::instance().Create(c.key)->name(), c.shape);
    }
    if (c.animal.empty()) {
      EXPECT_THROW(AnimalFactory::instance().Create(c.key), papa::unregistered_creator);
    } else {
      EXPECT_EQ(AnimalFactory::instance().Create(c.key)->name(), c.animal);
    }
  }
}

// The key passed to Register() decides, not the one the creator was built with: the same creator
// is turned down under "square-direct" and accepted under "square-direct-2".
TEST(FactoryTest, RegisterReportsWhetherTheKeyWasNew) {
  using Creator = papa::registra<Shape, Square, std::string, 0>;
  // The local object ends with the test, but the registry keeps its own copy, so the key stays
  // usable.
  Creator creator("square-direct");  // registers a copy
  EXPECT_FALSE(ShapeFactory::instance().Register("square-direct", std::make_shared<Creator>(creator)));
  EXPECT_TRUE(ShapeFactory::instance().Register("square-direct-2", std::make_shared<Creator>(creator)));
  EXPECT_EQ(ShapeFactory::instance().Create("square-direct-2")->name(), "Square");
}

TEST(FactoryTest, EveryCreateMakesANewObject) {
  registerShapes();
  auto a = ShapeFactory::instance().Create("circle");
  auto b = ShapeFactory::instance().Create("circle");
  // Both objects are still alive here, so different addresses really mean two objects; a freed one
  // could have had its address used again.
  EXPECT_NE(a.get(), b.get());
}

// Catches by the base class to show that one handler for papa::exception is enough, then uses
// dynamic_cast to confirm the exact type behind it.
TEST(FactoryTest, UnknownKeyRaisesUnregisteredCreatorWithItsText) {
  try {
    ShapeFactory::instance().Create("nothing");
    FAIL() << "no exception";
  } catch (const papa::exception& e) {
    EXPECT_STREQ(e.what(), "unregistered_creator");
    EXPECT_NE(dynamic_cast<const papa::unregistered_creator*>(&e), nullptr);
  }
  EXPECT_STREQ(papa::exception().what(), "Unknown papa exception");
}

// One base made with 0 to 4 constructor arguments of assorted types; the
// object records what it was given.
struct Made {
  // The virtual destructor also makes the type polymorphic, which the later dynamic_pointer_cast
  // to Recorder needs.
  virtual ~Made() = default;
  std::string seen;
};
// Each constructor writes its own form of text, so seen tells which one ran and with what values.
// Pointer arguments are recorded by the value they point to and must not be null.
struct Recorder : Made, std::enable_shared_from_this<Recorder> {
  Recorder() { seen = "()"; }
  explicit Recorder(int a) { seen = "(" + std::to_string(a) + ")"; }
  Recorder(std::string s, std::shared_ptr<int> p) { seen = "(" + s + "," + std::to_string(*p) + ")"; }
  Recorder(int a, unsigned char b, std::string c) {
    // to_string() turns the unsigned char into a number, so 200 is recorded as "200" and not as a
    // character.
    seen = "(" + std::to_string(a) + "," + std::to_string(b) + "," + c + ")";
  }
  Recorder(int a, int b, int c, std::shared_ptr<std::string> d) {
    // The three ints are recorded as their sum: 1, 2 and 3 give "6".
    seen = "(" + std::to_string(a + b + c) + "," + *d + ")";
  }
};

// Key "r" is registered five times without a conflict, because each argument list has a registry
// of its own.
TEST(FactoryTest, PassesZeroToFourConstructorArguments) {
  static papa::registra<Made, Recorder, std::string, 0> r0("r");
  static papa::registra<Made, Recorder, std::string, 1, int> r1("r");
  static papa::registra<Made, Recorder, std::string, 2, std::string, std::shared_ptr<int>> r2("r");
  static papa::registra<Made, Recorder, std::string, 3, int, unsigned char, std::string> r3("r");
  static papa::registra<Made, Recorder, std::string, 4, int, int, int, std::shared_ptr<std::string>> r4("r");

  // The extra parentheses keep the commas of the template arguments from being read as separate
  // macro arguments.
  EXPECT_EQ((papa::factory<Made, std::string, 0>::instance().Create("r")->seen), "()");
  EXPECT_EQ((papa::factory<Made, std::string, 1, int>::instance().Create("r", 7)->seen), "(7)");
  auto made2 = papa::factory<Made, std::string, 2, std::string, std::shared_ptr<int>>::instance().Create(
      "r", "db", std::make_shared<int>(5));
  EXPECT_EQ(made2->seen, "(db,5)");
  EXPECT_EQ((papa::factory<Made, std::string, 3, int, unsigned char, std::string>::instance()
                 .Create("r", 1, 200, "x")
                 ->seen),
            "(1,200,x)");
  EXPECT_EQ((papa::factory<Made, std::string, 4, int, int, int, std::shared_ptr<std::string>>::instance()
                 .Create("r", 1, 2, 3, std::make_shared<std::string>("four"))
                 ->seen),
            "(6,four)");
  // The made object can hand itself out (shared-from-this is linked).
  auto self = std::dynamic_pointer_cast<Recorder>(made2)->shared_from_this();
  // shared_from_this() works only on an object already owned by a shared_ptr that knows of its
  // enable_shared_from_this base, so reaching this line shows that the factory set up that link.
  EXPECT_EQ(self.get(), made2.get());
}

struct Failing : Made {
  Failing() { throw std::runtime_error("constructor failed"); }
};

TEST(FactoryTest, ConstructorExceptionsPassThrough) {
  // Registering must not build a Failing object, or the exception would already leave from this
  // line.
  static papa::registra<Made, Failing, std::string, 0> failing("failing");
  // The constructor's own exception type must arrive unchanged, neither wrapped nor turned into
  // unregistered_creator.
  EXPECT_THROW((papa::factory<Made, std::string, 0>::instance().Create("failing")), std::runtime_error);
  // Only the registry of its own argument list knows the key.
  EXPECT_THROW((papa::factory<Made, std::string, 1, int>::instance().Create("failing", 1)),
               papa::unregistered_creator);
}

// Registrations may happen while other threads create objects.
TEST(FactoryTest, RegisterAndCreateFromSeveralThreads) {
  // "circle" must exist before the readers start: an exception from Create() leaving a thread
  // function would end the whole process.
  registerShapes();
  using Creator = papa::registra<Shape, Square, std::string, 0>;
  constexpr int kReaders = 4;
  std::atomic<bool> stop{false};
  std::atomic<int> running{0};
  std::atomic<int> made{0};
  std::atomic<int> wrong{0};
  std::vector<std::thread> readers;
  for (int t = 0; t < kReaders; ++t) {
    readers.emplace_back([&] {
      bool counted = false;
      // The body runs before stop is looked at, so each reader makes at least one object. That is
      // why made must reach at least kReaders.
      do {
        if (ShapeFactory::instance().Create("circle")->name() == "Circle") {
          ++made;
        } else {
          ++wrong;
        }
        // Each reader raises running once, after its first object, so a count of 4 means that all
        // four are at work.
        if (!counted) {
          counted = true;
          ++running;
        }
      } while (!stop);
    });
  }
  // Registrations start once every reader is creating, so the two overlap
  // however the threads are scheduled.
  std::thread writer([&] {
    while (running.load() < kReaders) std::this_thread::yield();
    // Each Creator lives for one pass of the loop only; the copy held by the registry is what
    // later Create() calls use.
    for (int i = 0; i < 500; ++i) Creator creator("threaded-" + std::to_string(i));
  });
  // The writer is joined before stop is set, so the readers keep creating through all 500
  // registrations.
  writer.join();
  stop = true;
  for (auto& r : readers) r.join();
  EXPECT_GE(made.load(), kReaders);
  EXPECT_EQ(wrong.load(), 0);
  // Samples six keys, 0, 99, 198, 297, 396 and 495, from the start to near the end of the range.
  for (int i = 0; i < 500; i += 99) {
    EXPECT_EQ(ShapeFactory::instance().Create("threaded-" + std::to_string(i))->name(), "Square");
  }
}

}  // namespace
