// C++ registered in the script engine: a small class family with its base
// relations, overloads ranked by count and by closeness, member functions
// bound to their objects or taking the object first, exceptions crossing
// both ways, and script functions called from C++ with typed arguments.

#include <memory>
#include <stdexcept>
#include <string>

#include <gtest/gtest.h>

#include "ScriptEngine.h"
#include "ScriptOutcome.h"

namespace {

class Device {
public:
    explicit Device(std::string name)
        : name_(std::move(name))
    {
    }
    virtual ~Device() = default;

    const std::string& name() const { return name_; }
    void rename(const std::string& name) { name_ = name; }

private:
    std::string name_;
};

class UsbDevice : public Device {
public:
    using Device::Device;
};

class UsbHub : public UsbDevice {
public:
    using UsbDevice::UsbDevice;
};

// A first base with data of its own, so that the Device inside a
// KvmDongle does not start at the dongle's address.
class Labelled {
public:
    virtual ~Labelled() = default;
    std::string label = "front panel";
};

class KvmDongle : public Labelled, public UsbDevice {
public:
    explicit KvmDongle(std::string name)
        : UsbDevice(std::move(name))
    {
    }
};

class Unrelated { };

// A text type of a toolkit: returned and passed by value.
class Text {
public:
    explicit Text(std::string bytes)
        : bytes_(std::move(bytes))
    {
    }
    Text upper() const
    {
        std::string result = bytes_;
        for (char& c : result)
            c = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        return Text(result);
    }
    int length() const { return static_cast<int>(bytes_.size()); }
    const std::string& bytes() const { return bytes_; }

private:
    std::string bytes_;
};

class Counter {
public:
    void add(int amount) { total_ += amount; }
    int total() const { return total_; }

private:
    int total_ = 0;
};

// The objects the C++ side owns and the engine that sees them.
struct BindingWorld {
    BindingWorld()
    {
        engine.registerType<Device>("Device");
        engine.registerType<UsbDevice>("UsbDevice");
        engine.registerType<UsbHub>("UsbHub");
        engine.registerType<Labelled>("Labelled");
        engine.registerType<KvmDongle>("KvmDongle");
        engine.registerType<Unrelated>("Unrelated");
        engine.registerType<Text>("Text");
        engine.registerBase<Device, UsbDevice>();
        engine.registerBase<UsbDevice, UsbHub>();
        engine.registerBase<Labelled, KvmDongle>();
        engine.registerBase<UsbDevice, KvmDongle>();

        engine.registerFunction("device", [this]() -> Device& { return device; });
        engine.registerFunction("usb", [this]() { return &usb; });
        engine.registerFunction("hub", [this]() -> UsbHub& { return hub; });
        engine.registerFunction("dongle", [this]() { return &dongle; });
        engine.registerFunction("unrelated", [this]() -> Unrelated& { return unrelated; });
        engine.registerFunction("nothing", []() -> Device* { return nullptr; });

        engine.registerFunction("nameOf", [](const Device& device) { return device.name(); });
        engine.registerFunction("nameOfPointer",
            [](const Device* device) { return device ? device->name() : std::string("null"); });
        engine.registerFunction("labelOf", [](const Labelled& labelled) { return labelled.label; });
        engine.registerFunction("hubOnly", [](UsbHub& hub) { return hub.name(); });
        engine.registerFunction("rename", &Device::rename);
        engine.registerFunction("name", &Device::name);

        engine.registerFunction("closest", [](const Device&) { return std::string("Device"); });
        engine.registerFunction("closest", [](const UsbDevice&) { return std::string("UsbDevice"); });
        engine.registerFunction("pick", [](int) { return std::string("int"); });
        engine.registerFunction("pick", [](unsigned long long) { return std::string("unsigned long long"); });
        engine.registerFunction("pick", [](bool) { return std::string("bool"); });
        engine.registerFunction("arity", [](int) { return 1; });
        engine.registerFunction("arity", [](int, int) { return 2; });
        engine.registerFunction("arity", [](int, int, int) { return 3; });
        engine.registerFunction("mixed", [](int, unsigned long long) { return std::string("int first"); });
        engine.registerFunction(
            "mixed", [](unsigned long long, unsigned long long) { return std::string("both unsigned"); });
        engine.registerFunction("half", [](std::size_t value) { return value / 2; });
        engine.registerFunction("makeText", [](const std::string& bytes) { return Text(bytes); });
        engine.registerFunction("bytesOf", [](Text text) { return text.bytes(); });
        engine.registerFunction("upper", &Text::upper);
        engine.registerFunction("length", &Text::length);
        engine.registerFunction("failing", [](const std::string&) -> std::string {
            // What std::string::at and substr throw, text and all.
            throw std::out_of_range("basic_string");
        });
    }

    Device device { "plain" };
    UsbDevice usb { "usb" };
    UsbHub hub { "hub" };
    KvmDongle dongle { "dongle" };
    Unrelated unrelated;
    ScriptEngine engine;
};

struct BindingRow {
    const char* name;
    const char* script;
    const char* result = nullptr; // "type text" of the value
    const char* error = nullptr; // what() of the ScriptError
};

class ScriptBindingTest : public ::testing::TestWithParam<BindingRow> { };

TEST_P(ScriptBindingTest, callsResolveOrFailWithTheirError)
{
    const BindingRow& row = GetParam();
    BindingWorld world;
    expectScriptOutcome(world.engine, row.script, row.result, row.error);
}

const BindingRow kBindingRows[] = {
    // The class family: by reference, by pointer, through chains
    { .name = "baseByReference", .script = "nameOf(device())", .result = "string plain" },
    { .name = "derivedPointerWhereBaseReferenceWanted", .script = "nameOf(usb())", .result = "string usb" },
    { .name = "throughAChainOfTwoPairs", .script = "nameOf(hub())", .result = "string hub" },
    { .name = "secondBaseOfTwoAdjustsTheAddress", .script = "nameOf(dongle())", .result = "string dongle" },
    { .name = "firstBaseOfTwo", .script = "labelOf(dongle())", .result = "string front panel" },
    { .name = "derivedByPointer", .script = "nameOfPointer(hub())", .result = "string hub" },
    { .name = "secondBaseByPointer", .script = "nameOfPointer(dongle())", .result = "string dongle" },
    { .name = "nullPointerReachesCppAsNullptr",
        .script = "nameOfPointer(nothing())",
        .result = "string null" },
    { .name = "nullPointerIsTheScriptsNull", .script = "nothing() == null", .result = "bool true" },
    { .name = "memberWithMethodSyntaxOnAPointer", .script = "dongle().name()", .result = "string dongle" },
    { .name = "memberCalledWithTheObjectFirst", .script = "name(hub())", .result = "string hub" },
    { .name = "objectHeldInAVariable",
        .script = "var d = dongle()\nvar h = hub()\nd.name() + h.name()",
        .result = "string donglehub" },
    { .name = "scriptFunctionTypedWithARegisteredName",
        .script = "def hubName(UsbHub h) { h.name() }\nhubName(hub())",
        .result = "string hub" },
    { .name = "unrelatedType",
        .script = "nameOf(unrelated())",
        .error = "__EVAL__:1: no overload of 'nameOf' takes (Unrelated)" },
    { .name = "baseWhereDerivedWanted",
        .script = "hubOnly(usb())",
        .error = "__EVAL__:1: no overload of 'hubOnly' takes (UsbDevice)" },
    { .name = "secondBaseIsNotTheFirst",
        .script = "var d = dongle()\nhubOnly(d)",
        .error = "__EVAL__:2: no overload of 'hubOnly' takes (KvmDongle)" },
    { .name = "nullWhereReferenceWanted",
        .script = "nameOf(nothing())",
        .error = "__EVAL__:1: null where 'nameOf' wants a Device& (argument 1)" },
    { .name = "nullObjectForAMember",
        .script = "\nnothing().name()",
        .error = "__EVAL__:2: null where 'name' wants a Device& (argument 1)" },

    // Objects returned by value, owned by the script
    { .name = "objectByValue", .script = "bytesOf(makeText(\"abc\"))", .result = "string abc" },
    { .name = "memberOnAnObjectByValue",
        .script = "makeText(\"abc\").upper().bytesOf()",
        .result = "string ABC" },
    { .name = "objectByValueOutlivesItsExpression",
        .script = "var t = makeText(\"kept\")\nvar u = t.upper()\nt = makeText(\"gone\")\nu.bytesOf() + "
                  "to_string(u.length())",
        .result = "string KEPT4" },

    // Overloads
    { .name = "oneArgument", .script = "arity(1)", .result = "int 1" },
    { .name = "twoArguments", .script = "arity(1, 2)", .result = "int 2" },
    { .name = "threeArguments", .script = "arity(1, 2, 3)", .result = "int 3" },
    { .name = "noArgumentsFitsNone",
        .script = "arity()",
        .error = "__EVAL__:1: no overload of 'arity' takes ()" },
    { .name = "intPicksInt", .script = "pick(1)", .result = "string int" },
    { .name = "unsignedPicksUnsigned", .script = "pick(1ull)", .result = "string unsigned long long" },
    { .name = "boolPicksBool", .script = "pick(1 == 1)", .result = "string bool" },
    { .name = "doubleConvertsToAllThreeAlike",
        .script = "pick(2.5)",
        .error = "__EVAL__:1: the call of 'pick' with (double) is ambiguous" },
    { .name = "stringFitsNoArithmeticType",
        .script = "pick(\"1\")",
        .error = "__EVAL__:1: no overload of 'pick' takes (string)" },
    { .name = "exactBeatsArithmeticConversion", .script = "mixed(1, 2ull)", .result = "string int first" },
    { .name = "arithmeticConversionWhenNothingIsExact",
        .script = "mixed(1ull, 2)",
        .result = "string both unsigned" },
    { .name = "intConvertsToSize", .script = "half(10)", .result = "unsigned long long 5" },
    { .name = "exactClassBeatsBase", .script = "closest(usb())", .result = "string UsbDevice" },
    { .name = "nearerBaseWins", .script = "closest(hub())", .result = "string UsbDevice" },
    { .name = "nearerBaseWinsWithTwoBases", .script = "closest(dongle())", .result = "string UsbDevice" },
    { .name = "onlyTheBaseFits", .script = "closest(device())", .result = "string Device" },

    // Exceptions of C++
    { .name = "cppExceptionCaughtByTheScript",
        .script = "try { failing(\"x\") } catch (e) { e.what() }",
        .result = "string basic_string" },
    { .name = "cppExceptionUncaught",
        .script = "var a = 1\nfailing(\"x\")",
        .error = "__EVAL__:2: basic_string" },
};

INSTANTIATE_TEST_SUITE_P(Rows, ScriptBindingTest, ::testing::ValuesIn(kBindingRows),
    [](const ::testing::TestParamInfo<BindingRow>& info) { return std::string(info.param.name); });

TEST(ScriptBinding, theSecondBaseReallyLiesElsewhere)
{
    KvmDongle dongle("d");
    EXPECT_NE(static_cast<void*>(static_cast<Device*>(&dongle)), static_cast<void*>(&dongle));
}

TEST(ScriptBinding, boundMembersChangeTheirOwnObject)
{
    Counter first;
    Counter second;
    ScriptEngine engine;
    engine.registerFunction("addFirst", &Counter::add, &first);
    engine.registerFunction("addSecond", &Counter::add, &second);
    engine.registerFunction("firstTotal", &Counter::total, &first);
    const ScriptValue total = engine.evaluate("addFirst(2)\naddFirst(3)\naddSecond(10)\nfirstTotal()");
    EXPECT_EQ(first.total(), 5);
    EXPECT_EQ(second.total(), 10);
    EXPECT_EQ(total.toString(), "5");
}

TEST(ScriptBinding, memberWithMethodSyntaxOnAPointerChangesTheObject)
{
    BindingWorld world;
    world.engine.evaluate("dongle().rename(\"renamed\")\nhub().rename(\"new hub\")");
    EXPECT_EQ(world.dongle.name(), "renamed");
    EXPECT_EQ(world.hub.name(), "new hub");
    EXPECT_EQ(world.dongle.label, "front panel");
}

TEST(ScriptBinding, anUncaughtCppExceptionReachesTheCallerWithItsText)
{
    BindingWorld world;
    world.engine.evaluate("def handler(text) {\n  failing(text)\n}");
    try {
        world.engine.function("handler")(std::string("x"));
        FAIL() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_NE(std::string(error.what()).find("basic_string"), std::string::npos) << error.what();
    }
}

TEST(ScriptBinding, scriptFunctionsTakeTypedArgumentsFromCpp)
{
    ScriptEngine engine;
    engine.evaluate(R"(
def onReply(string output) { "out=" + output }
def onReply(string output, bool more) { more ? output + "..." : output }
def count(string text) { text.size() }
)");
    const ScriptFunctionHandle onReply = engine.function("onReply");
    EXPECT_EQ(onReply.callAs<std::string>(std::string("done")), "out=done");
    EXPECT_EQ(onReply.callAs<std::string>(std::string("part"), true), "part...");
    EXPECT_EQ(engine.function("count").callAs<std::size_t>(std::string("four")), 4u);
}

TEST(ScriptBinding, aSignatureThatDoesNotFitIsAnError)
{
    ScriptEngine engine;
    engine.evaluate("def onReply(string output, bool more) { output }");
    const ScriptFunctionHandle onReply = engine.function("onReply");
    try {
        onReply.callAs<std::string>(std::string("a"), std::string("b"));
        FAIL() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.description(), "no overload of 'onReply' takes (string, string)");
    }
    try {
        onReply.callAs<int>(std::string("a"), true);
        FAIL() << "no error";
    } catch (const ScriptError& error) {
        EXPECT_EQ(error.description(), "'onReply' returned a string, not a int");
    }
}

TEST(ScriptBinding, registrationsBelongToTheirEngine)
{
    ScriptEngine withEntry;
    ScriptEngine without;
    withEntry.registerFunction("entry", []() { return 1; });
    EXPECT_EQ(withEntry.evaluate("entry()").toString(), "1");
    EXPECT_THROW(without.evaluate("entry()"), ScriptError);
}

TEST(ScriptBinding, aHandleOfADeletedEngineWithRegistrationsIsInvalid)
{
    Counter counter;
    auto engine = std::make_unique<ScriptEngine>();
    engine->registerFunction("add", &Counter::add, &counter);
    engine->evaluate("def tick() { add(1) }");
    const ScriptFunctionHandle tick = engine->function("tick");
    tick();
    engine.reset();
    EXPECT_THROW(tick(), std::logic_error);
    EXPECT_EQ(counter.total(), 1);
}

} // namespace
