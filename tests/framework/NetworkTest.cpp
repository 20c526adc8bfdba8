// Networks: modules by name, link validation, link sets, delivery, the value source
// and pruning after a module changes its ports.
#include "TestModules.h"

#include <gtest/gtest.h>

namespace {

// Checks how a network keeps named modules, the links between their ports and the inputs made
// ready for sending. The tests drive one network through its public calls and then look at both
// ends: the network's lists, and what the receiving module recorded as pairs of input and value. A
// value sent from outside travels through a source module made on demand and linked to the input,
// so sending also changes the module and link lists. Pointers to modules and links are borrowed
// from the network and hold only until it removes them.
class Network : public ::testing::Test {
protected:
    // The types go into the registry first, because addModule makes a module from its type's name.
    // The ASSERTs stop a test before it can use a null a or b.
    void SetUp() override {
        registerTestTypes();
        a = dynamic_cast<TestSink*>(net.addModule("TestSink", "a"));
        b = dynamic_cast<TestSink*>(net.addModule("TestSink", "b"));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
    }
    // The registry is one for the process, so it is emptied for the next test. The network is a
    // member and is destroyed later, with its modules still alive at this point.
    void TearDown() override { JRegistry::instance().clear(); }

    JNetwork net;
    TestSink* a = nullptr;
    TestSink* b = nullptr;
};

TEST_F(Network, ModulesAreMadeByTypeAndKeptByNameInInsertionOrder) {
    // Three refusals: a taken name, an unknown type and an empty name. None of them may leave an
    // entry behind, which the name list below shows.
    EXPECT_EQ(net.addModule("TestSink", "a"), nullptr) << "a name is taken once";
    EXPECT_EQ(net.addModule("NoSuchType", "c"), nullptr);
    EXPECT_EQ(net.addModule("TestSink", ""), nullptr);
    ASSERT_NE(net.addModule("JValueSource", "c"), nullptr) << "the value source needs no registration";
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "b", "c"}));
    EXPECT_EQ(net.module("b"), b);
    EXPECT_EQ(net.nameOf(b), "b");
    EXPECT_EQ(net.module("zz"), nullptr);
    EXPECT_EQ(net.nameOf(nullptr), "");
}

TEST_F(Network, LinksAreRefusedUnlessBothPortsExistAndTheirTypesAgree) {
    auto* odd = net.addModule("TestOddInput", "odd");
    TestSink stranger;  // not in the network
    struct Case {
        const char* what;
        JModuleObj* from;
        int output;
        JModuleObj* to;
        int input;
    };
    // A TestSink here has outputs 0 to 1 and inputs 0 to 3, so output 2 and input 4 are the first
    // numbers past the end. Each row breaks one condition and leaves the rest valid, so a null
    // result can be put down to that condition.
    const Case refused[] = {
        {"negative output", a, -1, b, 0},
        {"output past outputCount", a, 2, b, 0},
        {"negative input", a, 0, b, -1},
        {"input past inputCount", a, 0, b, 4},
        {"types differ", a, 0, odd, 0},
        {"source not in the network", &stranger, 0, b, 0},
        {"target not in the network", a, 0, &stranger, 0},
        {"no source", nullptr, 0, b, 0},
    };
    for (const Case& c : refused) EXPECT_EQ(net.link(c.from, c.output, c.to, c.input), nullptr) << c.what;
    EXPECT_TRUE(net.links().empty());
    // A refused link must not stay attached to the module at its valid end either.
    EXPECT_TRUE(a->attachedLinks.empty());

    JLinkObj* l = net.link(a, 1, b, 3);
    ASSERT_NE(l, nullptr);
    EXPECT_EQ(l->from, a);
    EXPECT_EQ(l->fromPort, 1);
    EXPECT_EQ(l->to, b);
    EXPECT_EQ(l->toPort, 3);
    EXPECT_EQ(net.link(a, 1, b, 3), l) << "the same connection is one link";
    EXPECT_EQ(net.links().size(), 1u);
}

TEST_F(Network, LinkSetsFollowTheLinksAttached) {
    // Two links meet at b's input 2, and a's output 0 feeds two inputs. The sets list links in the
    // order they were attached.
    JLinkObj* l1 = net.link(a, 0, b, 2);
    JLinkObj* l2 = net.link(a, 1, b, 2);
    JLinkObj* l3 = net.link(a, 0, b, 0);
    EXPECT_EQ(b->inputSet(2).size(), 2);
    EXPECT_EQ(b->inputSet(2)[0], l1);
    EXPECT_EQ(b->inputSet(2)[1], l2);
    EXPECT_EQ(b->inputSet(1).size(), 0);
    EXPECT_EQ(a->outputSet(0).size(), 2);
    // A module keeps incoming and outgoing links in one list, so a set must go by direction as
    // well as by port number: l1 and l3 leave a's port 0 but do not enter it.
    EXPECT_EQ(a->inputSet(0).size(), 0) << "a's own inputs have nothing attached";
    EXPECT_FALSE(b->inputVacant(2));
    EXPECT_TRUE(b->inputVacant(1));
    EXPECT_FALSE(a->outputVacant(1));
    EXPECT_TRUE(b->outputVacant(0));
    EXPECT_EQ(b->inputPos(*l3), 0);
    // The result is the port number, not the place in the set: l2 is the first link on output 1,
    // yet the answer is 1.
    EXPECT_EQ(a->outputPos(*l2), 1);

    // l1 is not used from here on. l2 moves up from place 1 to place 0, and both modules drop from
    // three attached links to two.
    net.unlink(l1);
    EXPECT_EQ(b->inputSet(2).size(), 1);
    EXPECT_EQ(b->inputSet(2)[0], l2);
    EXPECT_EQ(a->attachedLinks.size(), 2u);
    EXPECT_EQ(b->attachedLinks.size(), 2u);
}

TEST_F(Network, DeliveryHandsTheSourcesOutputValueToTheReceiver) {
    JLinkObj* l = net.link(a, 1, b, 2);
    ASSERT_NE(l, nullptr);
    int value = 0;
    // The item stands for the variable: what access stores in it shows up in value.
    JIntegerData item(value);
    l->access(item);
    EXPECT_EQ(value, 101) << "access asks the source's outputAccess for output 1";

    net.deliver(*l);
    EXPECT_EQ(b->received, (std::vector<std::pair<int, int>>{{2, 101}}));
    EXPECT_TRUE(a->received.empty());
}

TEST_F(Network, SendGoesThroughAValueSourceMadeOnFirstUse) {
    // The source's name is built from the target's name and input, here source:b:1, and a later
    // send finds it by that name.
    ASSERT_TRUE(net.send(b, 1, 42));
    auto* source = dynamic_cast<JValueSource*>(net.module("source:b:1"));
    ASSERT_NE(source, nullptr);
    EXPECT_STREQ(source->className(), "JValueSource");
    EXPECT_EQ(source->outputCount, 1);
    EXPECT_EQ(source->outputSet(0).size(), 1);
    EXPECT_EQ(b->inputSet(1).size(), 1);
    EXPECT_EQ(b->received, (std::vector<std::pair<int, int>>{{1, 42}}));

    ASSERT_TRUE(net.send(b, 1, -7));
    EXPECT_EQ(net.moduleNames().size(), 3u) << "the source is made once";
    EXPECT_EQ(net.links().size(), 1u);
    EXPECT_EQ(b->received.back(), (std::pair<int, int>{1, -7}));

    EXPECT_FALSE(net.send(b, 4, 1)) << "no input 4";
    EXPECT_FALSE(net.send(b, -1, 1));
    TestSink stranger;
    EXPECT_FALSE(net.send(&stranger, 0, 1));
    // Input 0 exists here, so only the type stands in the way. The source must be gone again after
    // the failed link, or each such try would leave a module in the network.
    auto* odd = net.addModule("TestOddInput", "odd");
    EXPECT_FALSE(net.send(odd, 0, 1)) << "the source gives integers only";
    EXPECT_EQ(net.module("source:odd:0"), nullptr) << "a source that cannot link is not kept";
}

TEST_F(Network, AnInputMadeReadyDeliversUntilSomethingIsRemoved) {
    // Making an input ready sets up the source and the link but delivers nothing: b's record below
    // starts with the first value sent.
    const JInput input = net.input(b, 1);
    ASSERT_EQ(input.module, b);
    ASSERT_TRUE(net.current(input));
    EXPECT_EQ(input.source, net.module("source:b:1"));
    EXPECT_EQ(input.link->from, input.source);
    EXPECT_EQ(net.input(b, 1).link, input.link) << "made once: the same source and link again";
    for (int v = 0; v < 3; ++v) ASSERT_TRUE(net.send(input, v));
    EXPECT_EQ(b->received, (std::vector<std::pair<int, int>>{{1, 0}, {1, 1}, {1, 2}}))
        << "through the link: the module's inputNotify fetches the value with access";
    // A refusal comes back as an input with a null module, and send turns such an input down.
    EXPECT_FALSE(net.input(b, 4).module);
    EXPECT_FALSE(net.input(nullptr, 0).module);
    EXPECT_FALSE(net.send(JInput{}, 1));

    // Made and linked anew: others' inputs stay current.
    auto* c = net.addModule("TestSink", "c");
    const JInput other = net.input(c, 0);
    EXPECT_TRUE(net.current(input) && net.current(other));

    // The input goes while the module changes its ports: refused, not delivered.
    b->inputCount = 1;
    EXPECT_FALSE(net.send(input, 9));
    b->inputCount = 4;
    b->received.clear();

    // Whatever is removed (a link, a module, the user's removal of a source), every
    // input made before is stale and delivers nothing; one made again delivers.
    net.unlink(net.link(a, 0, c, 1));
    EXPECT_FALSE(net.current(input));
    EXPECT_FALSE(net.send(input, 5));
    const JInput again = net.input(b, 1);
    ASSERT_TRUE(net.send(again, 6));
    net.removeModule("source:b:1");
    EXPECT_FALSE(net.send(again, 7)) << "its source is gone";
    // This makes the source anew, since the one before was removed by name.
    const JInput third = net.input(b, 1);
    net.removeModule("b");
    EXPECT_FALSE(net.current(third));
    EXPECT_FALSE(net.send(third, 8)) << "its module is gone";
    b = nullptr;  // gone: not looked at from here on

    // A network read anew, or another network, never takes an input made before.
    const JInput ofC = net.input(c, 2);
    // The text read back describes the same modules under the same names, so equal names are not
    // enough to keep an input current.
    net.parse(net.serialize(), "again");
    EXPECT_FALSE(net.current(ofC));
    JNetwork elsewhere;
    EXPECT_FALSE(elsewhere.current(net.input(net.module("c"), 2)));
}

TEST_F(Network, LinksPastAShrunkenPortListArePrunedNotLeftDangling) {
    JLinkObj* kept = net.link(a, 0, b, 1);
    JLinkObj* doomed = net.link(a, 1, b, 3);
    net.link(b, 1, a, 0);
    // b now has inputs 0 to 1 and output 0 only. That strands the link into input 3 and the link
    // out of output 1, while the one into input 1 stays valid, so prune counts 2.
    b->inputCount = 2;
    b->outputCount = 1;

    // Until the prune, the stale link carries nothing.
    net.deliver(*doomed);
    EXPECT_TRUE(b->received.empty());

    EXPECT_EQ(net.prune(), 2);
    ASSERT_EQ(net.links().size(), 1u);
    EXPECT_EQ(net.links()[0].get(), kept);
    EXPECT_EQ(a->attachedLinks, std::vector<JLinkObj*>{kept});
    EXPECT_EQ(b->attachedLinks, std::vector<JLinkObj*>{kept});
    EXPECT_EQ(b->inputSet(3).size(), 0);
    EXPECT_EQ(net.prune(), 0);
}

TEST_F(Network, RemovingAModuleTakesItsLinksAndItsValueSources) {
    auto* c = net.addModule("TestSink", "c");
    net.link(a, 0, b, 0);
    net.link(b, 0, c, 0);
    // With the two sends there are four links. Removing b takes three: from a, to c, and from b's
    // source. The link from c's own source remains.
    ASSERT_TRUE(net.send(b, 2, 5));
    ASSERT_TRUE(net.send(c, 2, 5));

    net.removeModule("b");
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "c", "source:c:2"}));
    EXPECT_EQ(net.links().size(), 1u);
    EXPECT_TRUE(a->attachedLinks.empty());
    EXPECT_EQ(c->attachedLinks.size(), 1u);
    EXPECT_EQ(c->inputSet(0).size(), 0);
    net.removeModule("nobody");
    EXPECT_EQ(net.moduleNames().size(), 3u);
}

// What the desktop's undo of a delete and of a rename stands on.
TEST_F(Network, ATakenModuleLivesOnAndComesBackInItsPlace) {
    net.link(a, 0, b, 0);
    ASSERT_TRUE(net.send(b, 2, 5));
    auto* poses = net.adopt(std::make_unique<JPoseBook>(), "poses:b");
    const JInput before = net.input(a, 1);
    // 99 is no possible place here, so the 1 checked below must have been written by take.
    std::size_t at = 99;
    std::unique_ptr<JModuleObj> taken = net.take("b", &at);
    ASSERT_EQ(taken.get(), b);
    EXPECT_EQ(at, 1u);
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "poses:b", "source:a:1"}))
        << "its links and value sources go, its poses stay";
    EXPECT_TRUE(a->attachedLinks.size() == 1u && b->attachedLinks.empty());
    EXPECT_FALSE(net.current(before)) << "a removal";
    EXPECT_EQ(net.take("b"), nullptr);

    // Place 1 puts b back between a and its poses. Its old links do not return with it, so the
    // next send makes a new source, which goes to the end of the list.
    EXPECT_EQ(net.adopt(std::move(taken), "b", 1), b);
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "b", "poses:b", "source:a:1"}));
    ASSERT_TRUE(net.send(b, 2, 6));
    EXPECT_EQ(b->received.back(), (std::pair<int, int>{2, 6}));
    EXPECT_EQ(net.module("poses:b"), poses);
    const std::uint64_t id = net.id();
    net.removeModule("b");
    EXPECT_EQ(net.module("poses:b"), nullptr) << "removed, its poses go with it";
    EXPECT_EQ(net.id(), id) << "the same network";
    // A network made on the spot has another id, while removing a module left this one's id alone.
    EXPECT_NE(JNetwork().id(), id);
}

TEST_F(Network, ARenamedModuleTakesItsValueSourcesAndPosesAlong) {
    ASSERT_TRUE(net.send(b, 2, 5));
    net.adopt(std::make_unique<JPoseBook>(), "poses:b");
    const JInput before = net.input(b, 2);
    EXPECT_FALSE(net.rename("b", "a")) << "taken";
    EXPECT_FALSE(net.rename("nobody", "c"));
    EXPECT_FALSE(net.rename("b", ""));
    ASSERT_TRUE(net.rename("b", "c"));
    EXPECT_EQ(net.module("c"), b);
    EXPECT_EQ(net.module("b"), nullptr);
    EXPECT_EQ(net.nameOf(b), "c");
    // Every entry keeps its place in the list; only the names change.
    EXPECT_EQ(net.moduleNames(), (std::vector<std::string>{"a", "c", "source:c:2", "poses:c"}));
    EXPECT_FALSE(net.current(before)) << "found again by its new name";
    ASSERT_TRUE(net.send(b, 2, 7));
    EXPECT_EQ(net.moduleNames().size(), 4u) << "through the source it had";
    EXPECT_EQ(dynamic_cast<JValueSource*>(net.module("source:c:2"))->value, 7);
}

TEST(NetworkLifetime, DestroyingANetworkDestroysItsModules) {
    registerTestTypes();
    // The checks compare with this starting count, so modules alive before the block do not
    // matter.
    const int before = jModulesAlive();
    {
        JNetwork net;
        auto* a = net.addModule("TestSink", "a");
        auto* b = net.adopt(std::make_unique<TestSink>(), "b");
        net.link(a, 0, b, 0);
        net.send(b, 1, 3);
        // The third module is the source that the send made.
        EXPECT_EQ(jModulesAlive(), before + 3);
        // adopt owns the module even when it refuses it: the count afterwards shows that it was
        // destroyed.
        EXPECT_EQ(net.adopt(std::make_unique<TestSink>(), "a"), nullptr) << "name taken";
        EXPECT_EQ(jModulesAlive(), before + 3);
    }
    EXPECT_EQ(jModulesAlive(), before);
    JRegistry::instance().clear();
}

}  // namespace
