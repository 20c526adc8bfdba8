// Module types of the framework's tests: a sink that records what arrives on its inputs
// and saves a label and its number of inputs, the way a real module rebuilds its ports.
#pragma once

#include "platform/host/JFramework.h"
#include "platform/host/JHost.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

class TestSink : public JModuleObj {
public:
    TestSink() {
        inputCount = 4;
        outputCount = 2;
    }
    const char* className() const override { return "TestSink"; }
    JObject* clone() const override { return new TestSink(*this); }

    void writeContent(JOutputStream& out) override {
        JModuleObj::writeContent(out);
        out.putInteger("inputs", inputCount);
        JObject::putObject(out, "label", label);
    }
    void readContent(JDictionary& dictionary) override {
        JModuleObj::readContent(dictionary);
        inputCount = static_cast<int>(dictionary.integer("inputs", inputCount));
        std::unique_ptr<JObject> saved(JObject::getObject(dictionary, "label"));
        if (auto* s = dynamic_cast<JString*>(saved.get())) label = *s;
        ++reads;
    }

    // Output n carries 100 + n.
    void outputAccess(int n, JLinkObj&, const JDataType& data) override {
        static_cast<const JIntegerData&>(data).set(100 + n);
    }
    void inputNotify(int n, JLinkObj& link) override {
        int value = 0;
        JIntegerData item(value);
        link.access(item);
        received.emplace_back(n, static_cast<int>(item));
    }

    JString label;
    int marker = 0;
    int reads = 0;
    std::vector<std::pair<int, int>> received;
};

// A module whose only input takes a type no other module gives.
class TestOddInput : public JModuleObj {
public:
    TestOddInput() { inputCount = 1; }
    const char* className() const override { return "TestOddInput"; }
    JObject* clone() const override { return new TestOddInput(*this); }
    int inputType(int) override { return 77; }
};

// Registers the test types afresh, as a library does while it loads.
inline void registerTestTypes() {
    JRegistry::instance().clear();
    TestSink sink;
    sink.Register();
    TestOddInput odd;
    odd.Register();
}
