// The type registry and the tracking of live modules.
#include "TestModules.h"

#include <gtest/gtest.h>

namespace {

// Exercises the process-wide type registry and the count of live modules, using the small modules
// of TestModules.h. Registering an object stores a clone of it as the type's prototype under its
// class name, and create() hands out further clones of that prototype. The registry is a
// singleton, so each test of the fixture starts and ends with it cleared; otherwise prototypes of
// one test would show in the next one's lookups and live counts. Live counts are compared with a
// baseline taken in the test, not with fixed numbers.
class Registry : public ::testing::Test {
protected:
    void SetUp() override { JRegistry::instance().clear(); }
    void TearDown() override { JRegistry::instance().clear(); }
    JRegistry& registry = JRegistry::instance();
};

TEST_F(Registry, RegisterOnATemporaryKeepsAClonePrototypeAndCountsTheCall) {
    const void* where = nullptr;
    const int aliveBefore = jModulesAlive();
    {
        TestSink temporary;
        temporary.marker = 7;
        temporary.inputCount = 9;
        where = &temporary;
        EXPECT_STREQ(temporary.Register(), "TestSink");
    }
    // The temporary is gone; the prototype, a clone, lives on in the registry.
    EXPECT_FALSE(jModuleAlive(where));
    // The baseline predates the temporary, whose construction and destruction cancel out, so the
    // one module more is the prototype.
    EXPECT_EQ(jModulesAlive(), aliveBefore + 1);

    const JTypeEntry* entry = registry.find("TestSink");
    ASSERT_NE(entry, nullptr);
    // Here where is only a remembered address; the object behind it is already destroyed.
    EXPECT_EQ(entry->registeredFrom, where);
    EXPECT_EQ(entry->library, 0);
    ASSERT_NE(entry->prototype, nullptr);
    EXPECT_NE(static_cast<const void*>(entry->prototype.get()), where);
    EXPECT_EQ(registry.registrations("TestSink"), 1);
    EXPECT_EQ(registry.names(), std::vector<std::string>{"TestSink"});

    // Every module of the type is a clone of the prototype: same state, own object.
    auto made = registry.create("TestSink");
    ASSERT_NE(made, nullptr);
    auto* sink = dynamic_cast<TestSink*>(made.get());
    ASSERT_NE(sink, nullptr);
    EXPECT_EQ(sink->marker, 7);
    EXPECT_EQ(sink->inputCount, 9);
    EXPECT_NE(made.get(), entry->prototype.get());
    EXPECT_TRUE(jModuleAlive(made.get()));
    auto second = registry.create("TestSink");
    EXPECT_NE(second.get(), made.get());
}

TEST_F(Registry, ARepeatedRegistrationIsCountedAndReplacesTheEntry) {
    {
        TestSink first;
        first.marker = 1;
        first.Register();
    }
    {
        TestSink again;
        again.marker = 2;
        again.Register();
    }
    EXPECT_EQ(registry.registrations("TestSink"), 2);
    EXPECT_EQ(registry.names().size(), 1u);
    auto made = registry.create("TestSink");
    // The second prototype replaced the first, so a new module has marker 2 and not 1.
    EXPECT_EQ(dynamic_cast<TestSink&>(*made).marker, 2);
}

TEST_F(Registry, RemoveLibraryDropsOnlyThatLibrarysTypesAndTheirPrototypes) {
    // Types registered between beginLibrary(5) and endLibrary() carry library 5; TestOddInput
    // comes after the end and gets 0, so removeLibrary(5) must pass it by.
    registry.beginLibrary(5);
    {
        TestSink sink;
        sink.Register();
    }
    registry.endLibrary();
    {
        TestOddInput odd;
        odd.Register();
    }
    EXPECT_EQ(registry.find("TestSink")->library, 5);
    EXPECT_EQ(registry.find("TestOddInput")->library, 0);

    const int alive = jModulesAlive();
    registry.removeLibrary(5);
    EXPECT_EQ(jModulesAlive(), alive - 1);  // the prototype went with its entry
    EXPECT_EQ(registry.find("TestSink"), nullptr);
    EXPECT_EQ(registry.create("TestSink"), nullptr);
    EXPECT_NE(registry.find("TestOddInput"), nullptr);
    // The count is history: it survives the removal.
    EXPECT_EQ(registry.registrations("TestSink"), 1);
}

TEST_F(Registry, OnlyModulesGetAPrototype) {
    // A JString can register but isn't a module: it gets an entry without a prototype, and
    // create() then returns null just as for an unknown name.
    JString("text", 0).Register();
    const JTypeEntry* entry = registry.find("JString");
    ASSERT_NE(entry, nullptr);
    EXPECT_EQ(entry->prototype, nullptr);
    EXPECT_EQ(registry.create("JString"), nullptr);
    EXPECT_EQ(registry.create("NoSuchType"), nullptr);
    EXPECT_EQ(registry.registrations("NoSuchType"), 0);
}

TEST(LiveModules, EveryConstructionCopyAndDestructionIsTracked) {
    const int before = jModulesAlive();
    auto* module = new TestSink;
    EXPECT_TRUE(jModuleAlive(module));
    std::unique_ptr<JObject> copy(module->clone());
    EXPECT_TRUE(jModuleAlive(copy.get()));
    EXPECT_EQ(jModulesAlive(), before + 2);
    delete module;
    EXPECT_FALSE(jModuleAlive(module));
    EXPECT_EQ(jModulesAlive(), before + 1);
    copy.reset();
    EXPECT_EQ(jModulesAlive(), before);
    EXPECT_FALSE(jModuleAlive(nullptr));
}

}  // namespace
