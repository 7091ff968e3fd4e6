// The host's object model: a data model of the tests' own (ids 0x55000000) with an object class
// that records the change notifications it receives, against the host's classes and apply.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include <orx/core/Apply.h>
#include <orx/core/HostClasses.h>
#include <orx/core/Validation.h>
#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/ScriptableCreator.h>

using namespace orx::framework;
using namespace orx::core;

namespace {

// Class ids inside the model's id range 0x55000000, matching the ids in kModel; the abstract one
// is declared abstract="true" there, so creating it must fail.
constexpr ClassId TEST_NODE = 0x55001000, TEST_ABSTRACT = 0x55002000;
// Property ids matching kModel; Target (0x55001007) has no constant because no test here reads or
// writes it.
constexpr PropId P_SMALL = 0x55001001, P_MEDIUM = 0x55001002, P_SIGNED = 0x55001003,
                 P_TEXT = 0x55001004, P_RATIO = 0x55001005, P_VALUES = 0x55001006,
                 P_FLAG = 0x55001008;

// Loaded once per process in SetUpTestSuite. The first test expects these defaults read back as "7
// 0 -1 hello 0.5 1,2 false": the collection's "1, 2" prints without the space, and Flag, having no
// default, reads false.
const char* const kModel = R"(<dataModel id="0x55000000" name="fwtest">
  <class id="0x55001000" name="TestNode" base="Scriptable">
    <property id="0x55001001" name="Small" type="u8" default="7"/>
    <property id="0x55001002" name="Medium" type="u16" default="0"/>
    <property id="0x55001003" name="Signed" type="s32" default="-1"/>
    <property id="0x55001004" name="Text" type="string" default="hello"/>
    <property id="0x55001005" name="Ratio" type="double" default="0.5"/>
    <property id="0x55001006" name="Values" type="u32" collection="true" default="1, 2"/>
    <property id="0x55001007" name="Target" type="handle" default="0"/>
    <property id="0x55001008" name="Flag" type="bool"/>
  </class>
  <class id="0x55002000" name="TestAbstractNode" base="Scriptable" abstract="true"/>
</dataModel>)";

// Records the property and relation changes it is told about, as text: "Name=value" and
// "source>related+" (> forward, < backward; + added, - removed; objects by their names).
class CTestNode : public CScriptable {
  public:
    // Make's template reads CLASS_ID() from T to choose the class to create, so the helper serves
    // this class and the host's classes alike.
    static constexpr ClassId CLASS_ID() { return TEST_NODE; }
    // Throwing here while s_failInit is set lets a test check that a failed init destroys the
    // half-made object through the registered destroy function and leaves no handle behind.
    bool OnInit() override {
        if (s_failInit)
            throw COrxRunTimeError("init refused");
        return true;
    }
    // Appends its own handle, so a test can see the hook run on a parent before its descendants
    // are marked.
    bool OnMarkDelete() override {
        s_markDeleteOrder.push_back(GetObjectHandle());
        return true;
    }
    // Records the value text as it is at the moment of the call, then runs onProp; a hook that
    // reads props therefore already sees this call counted.
    void OnProp(CScriptable* object, PropId id) {
        props.push_back(object->GetProperty(id).GetValueText());
        if (onProp)
            onProp();
    }
    // One token per call, for example "dev>p1+@N" where N is the DEVICE_TO_PORT id; parent-child
    // relations get no "@" suffix, giving "p1>probe-".
    void OnRel(CScriptable& source, CScriptable& related, RelationType type, bool added) {
        rels += (rels.empty() ? "" : " ") + source.GetName() +
                (type.dir == DIR_FORWARD ? ">" : "<") + related.GetName() + (added ? "+" : "-") +
                (type.id == PARENT_CHILD ? "" : "@" + std::to_string(type.id));
    }
    // The delegate is bound to this object; an equal delegate made later, even by MakeDelegate
    // directly, unregisters it, as the property delegate test shows.
    PropertyChangeDelegate PropDelegate() { return MakeDelegate(this, &CTestNode::OnProp); }
    RelationChangeDelegate RelDelegate() { return MakeDelegate(this, &CTestNode::OnRel); }

    // Values in the order they were reported; tests compare sizes and whole vectors.
    std::vector<std::string> props;
    // Tests take and clear it with std::exchange, so each check sees only the changes since the
    // last one.
    std::string rels;
    // Optional hook run after each recorded property change; one test uses it to destroy another
    // listener in the middle of a notification.
    std::function<void()> onProp;
    // Counted by the make and destroy functions registered in SetUpTestSuite and never reset, so
    // tests compare differences taken before and after.
    static inline int s_made = 0, s_destroyed = 0;
    static inline bool s_failInit = false;
    static inline std::vector<Handle> s_markDeleteOrder;
};

// The registries have no unregistration, so one validator and one apply handler serve the whole
// process, steered per test.
std::function<void(ValidationContext&)> g_validate;
// Cleared in TearDown; while null, Apply only counts the call.
std::function<void(ApplyContext&)> g_apply;
// Counts every call of the apply handler, reset to 0 in TearDown; a test sees 2 after two applies
// that reached the handler.
int g_applyCalls = 0;
// Registered for the project class, it forwards to g_validate when a test has set one and
// otherwise adds no message.
void Validate(ValidationContext& context) {
    if (g_validate)
        g_validate(context);
}
// Counts even when g_apply is null, so the count says how many applies got past validation to the
// handlers.
void Apply(ApplyContext& context) {
    ++g_applyCalls;
    if (g_apply)
        g_apply(context);
}

class ObjectModelTest : public ::testing::Test {
  protected:
    // Runs once for the suite: the make and destroy functions first, then the model, then the
    // validator and apply handler.
    static void SetUpTestSuite() {
        // Registered before the model exists: the manager must bind it when the class appears.
        CMetaClass::InitMakeDestroyFuncs(
            TEST_NODE,
            []() -> CScriptable* {
                // Counted here so tests can prove creation went through this function rather than
                // a default.
                ++CTestNode::s_made;
                return new CTestNode();
            },
            [](CScriptable* o) {
                // Counted before deletion, including the destruction that follows a refused
                // OnInit.
                ++CTestNode::s_destroyed;
                delete o;
            });
        // Filled by LoadDataModel on failure and streamed into the assertion message.
        std::string error;
        // ASSERT_TRUE returns from this static function on failure, so the registrations below
        // would then not happen.
        ASSERT_TRUE(CMetaClassManager::Instance().LoadDataModel(kModel, "fwtest", &error)) << error;
        // Registered once for the whole process; tests steer it through g_validate rather than
        // re-registering.
        ValidatorRegistry::Instance().RegisterValidator(
            Validator("TestValidator", "test", CProject::CLASS_ID(), &Validate, false));
        // Registered once; tests steer it through g_apply, and Apply counts each call.
        ApplyToILHandlerRegistry::Instance().RegisterOnApplyObjectHandler(
            ApplyObjectHandler("TestApply", "test", CProject::CLASS_ID(), &Apply, false));
    }
    // Restores the globals the tests steer and resets the project so each test starts with an
    // empty one; the static made and destroyed counters are left as they are.
    void TearDown() override {
        // Without this, a failing validator from one test would block every apply in the next.
        g_validate = nullptr;
        g_apply = nullptr;
        g_applyCalls = 0;
        CTestNode::s_failInit = false;
        CTestNode::s_markDeleteOrder.clear();
        // Reset destroys the objects the test made, including ones parented outside the project,
        // as the last test shows.
        CProject::Instance().Reset();
    }

    // Creates by class id under parent (the project by default) and casts to T; an empty name
    // keeps the default "TestNode <handle>".
    template <class T = CTestNode>
    T* Make(CScriptable* parent = &CProject::Instance(), const std::string& name = "") {
        // Create throws for unknown, abstract or failing classes, so those cases never reach
        // SetName.
        auto* object = dynamic_cast<T*>(CScriptableCreator::Create(T::CLASS_ID(), parent));
        if (!name.empty())
            object->SetName(name);
        return object;
    }
    // The object states of several objects, as "0 3 3".
    static std::string States(std::initializer_list<const CScriptable*> objects) {
        std::string out;
        for (const CScriptable* o : objects)
            out += (out.empty() ? "" : " ") + std::to_string(static_cast<int>(o->GetObjectState()));
        return out;
    }
    // Returns null once an object is destroyed, which tests use in place of touching freed
    // pointers.
    static CScriptable* Find(Handle h) { return CHandleRegistry::Instance().Find(h); }
    // The text of what f raises, with the kind of error: "logic: ...", "runtime: ...".
    static std::string ErrorOf(const std::function<void()>& f) {
        try {
            f();
        } catch (const COrxLogicError& e) {
            return std::string("logic: ") + e.what();
        } catch (const COrxRunTimeError& e) {
            return std::string("runtime: ") + e.what();
        } catch (const std::exception& e) {
            return e.what();
        }
        // The set helper of the parsing test compares against this exact text to tell success from
        // failure.
        return "<no exception>";
    }

    // The singleton itself; the reset test checks that Reset keeps this same instance.
    CProject* project = &CProject::Instance();
};

// The counters are read first because earlier tests have already moved them.
TEST_F(ObjectModelTest, ObjectsAreMadeWithTheModelsDefaultsByTheirMakeFunction) {
    const int made = CTestNode::s_made, destroyed = CTestNode::s_destroyed;
    // Creation by class name goes through the same registered make function as creation by id.
    CScriptable* object = CScriptableCreator::Create("TestNode", project);
    ASSERT_NE(dynamic_cast<CTestNode*>(object), nullptr);
    std::string values;
    for (PropId id : {P_SMALL, P_MEDIUM, P_SIGNED, P_TEXT, P_RATIO, P_VALUES, P_FLAG})
        values += object->GetProperty(id).GetValueText() + " ";
    EXPECT_EQ(values, "7 0 -1 hello 0.5 1,2 false ");
    // The default name is the class name, a space and the handle.
    EXPECT_EQ(object->GetName(), "TestNode " + std::to_string(object->GetObjectHandle()));
    EXPECT_EQ(object->GetParent(), project);
    const Handle handle = object->GetObjectHandle();
    EXPECT_EQ(Find(handle), object);
    CScriptableCreator::Destroy(object);
    // Exactly one make and one destroy for this object.
    EXPECT_EQ(std::pair(CTestNode::s_made - made, CTestNode::s_destroyed - destroyed),
              std::pair(1, 1));
    EXPECT_EQ(Find(handle), nullptr);
    // A fresh object's handle is larger than the destroyed one, so a stale handle cannot resolve
    // to a new object.
    EXPECT_GT(Make()->GetObjectHandle(), handle);  // handles are never reused
}

TEST_F(ObjectModelTest, FaultyModelsAndObjectsAreRefusedAndChangeNothing) {
    // Each case must fail with its text: a u8 default of 300, a property name clashing with base
    // class TestNode, reloading the already active model id, and XML that is not closed.
    const std::pair<const char*, const char*> cases[] = {
        // The second class is faulty: the first one must not appear either.
        {R"(<dataModel id="0x56000000"><class id="0x56001000" name="TestGood" base="Scriptable"/>
            <class id="0x56002000" name="TestBad" base="Scriptable">
            <property id="0x56002001" name="X" type="u8" default="300"/></class></dataModel>)",
         "TestBad.X"},
        {R"(<dataModel id="0x56000000"><class id="0x56001000" name="TestClash" base="TestNode">
            <property id="0x56001001" name="Small" type="u8"/></class></dataModel>)",
         "clashes with base class TestNode"},
        {R"(<dataModel id="0x55000000"/>)", "already active"},
        {R"(<dataModel id="0x56000000">)", "broken: XML error"},
    };
    // Each load must fail and the error must contain the expected fragment, not equal it.
    for (const auto& [xml, says] : cases) {
        std::string error;
        EXPECT_FALSE(CMetaClassManager::Instance().LoadDataModel(xml, "broken", &error)) << xml;
        EXPECT_NE(error.find(says), std::string::npos) << error;
    }
    // TestGood came from a model whose other class was faulty, so a model loads all its classes or
    // none.
    EXPECT_EQ(CMetaClassManager::Instance().GetClass("TestGood"), nullptr);
    // No case may leave the id 0x56000000 active.
    EXPECT_FALSE(CMetaClassManager::Instance().IsActivated(0x56000000));

    // So is the creation of unknown, abstract and failing objects, leaving nothing behind.
    const std::pair<std::function<void()>, const char*> creations[] = {
        {[] { CScriptableCreator::Create(0x55FFF000, nullptr); },
         "logic: Unknown class id 0x55fff000"},
        {[] { CScriptableCreator::Create("NoSuchClass", nullptr); },
         "logic: Unknown class NoSuchClass"},
        {[&] { CScriptableCreator::Create(TEST_ABSTRACT, project); },
         "logic: Trying to create an abstract class : TestAbstractNode"},
    };
    // Unknown ids, unknown names and the abstract class throw logic errors with these exact texts.
    for (const auto& [f, text] : creations)
        EXPECT_EQ(ErrorOf(f), text);
    // Taken after the refused creations so the failing init below is measured alone.
    const size_t count = CHandleRegistry::Instance().Count();
    const int destroyed = CTestNode::s_destroyed;
    CTestNode::s_failInit = true;
    // Create throws from OnInit, so Make never reaches its cast or SetName.
    EXPECT_EQ(ErrorOf([&] { Make(); }), "runtime: init refused");
    // The half-made object was destroyed exactly once through the registered function.
    EXPECT_EQ(CTestNode::s_destroyed, destroyed + 1);
    // Its handle was released, so the registry count is unchanged.
    EXPECT_EQ(CHandleRegistry::Instance().Count(), count);
    // Nor is it left as a child of the project.
    EXPECT_EQ(project->GetObject(TEST_NODE), nullptr);
}

// The failing calls below each throw with the property and class named, and leave the values and
// listeners untouched.
TEST_F(ObjectModelTest, TypedPropertyErrorsNameThePropertyAndLeaveTheValue) {
    CTestNode* node = Make();
    CTestNode* listener = Make();
    // Registration reports the current value at once, which is the single entry the listener holds
    // at the end.
    node->RegisterPropertyChangeDelegate(P_SMALL, listener->PropDelegate());
    // 300 and -5 are chosen so the narrowing reads below cannot fit: 300 exceeds a u8 and -5 is
    // below an unsigned 32-bit integer.
    node->Set(P_MEDIUM, 300);
    node->Set(P_SIGNED, -5);
    const std::pair<std::function<void()>, const char*> cases[] = {
        {[&] { node->Set(P_SMALL, 256); },
         "runtime: Property Small of TestNode: 256 does not fit a u8 (at most 255)"},
        {[&] { node->Set(P_MEDIUM, -1); },
         "runtime: Property Medium of TestNode: -1 is negative; expected a u16"},
        {[&] { node->Set(P_SMALL, std::string("7")); },
         "runtime: Property Small of TestNode: expected a u8 value, not a string"},
        {[&] { node->Set(P_FLAG, 2); }, "runtime: Property Flag of TestNode: expected a bool"},
        {[&] { (void)node->GetT<std::string>(P_SMALL); },
         "logic: Property Small is a u8 and cannot be read as string"},
        // Read into a narrower type, a value never truncates.
        {[&] { (void)node->GetT<uint8_t>(P_MEDIUM); },
         "logic: Property Medium is a u16 and cannot be read as an unsigned 8-bit integer (value "
         "300 does not fit)"},
        {[&] { (void)node->GetT<uint32_t>(P_SIGNED); },
         "logic: Property Signed is a s32 and cannot be read as an unsigned 32-bit integer (value "
         "-5 does not fit)"},
        {[&] { node->Set(0x55009999, 1); },
         "logic: Class TestNode has no property with id 0x55009999"},
        {[&] { node->SetValues(P_SMALL, {}); }, "runtime: Property Small holds exactly one value"},
    };
    // Wrong types and out-of-range values raise runtime errors; reading as an unfitting type or
    // using an unknown id raises logic errors.
    for (const auto& [f, text] : cases)
        EXPECT_EQ(ErrorOf(f), text);
    // Nothing changed and nobody was told but the registration call.
    EXPECT_EQ(std::pair(node->GetT<int>(P_SMALL), node->GetT<int>(P_MEDIUM)), std::pair(7, 300));
    // Only the registration call reported, so no failed Set notified anyone.
    EXPECT_EQ(listener->props.size(), 1u);

    // In range at the limits; flags held in integers read as bool.
    node->Set(P_SMALL, 255);
    // 255, 65535 and INT32_MIN are the extreme values of u8, u16 and s32, and all are accepted.
    node->Set(P_MEDIUM, 65535);
    // INT32_MIN is the smallest s32, so no negative value lies beyond it.
    node->Set(P_SIGNED, INT32_MIN);
    // 255 held in the u8 reads as true through GetT<bool>.
    EXPECT_EQ(std::tuple(node->GetT<uint8_t>(P_SMALL), node->GetT<uint16_t>(P_MEDIUM),
                         node->GetT<int32_t>(P_SIGNED), node->GetT<bool>(P_SMALL)),
              std::tuple(255, 65535, INT32_MIN, true));
}

// Each case sets one property from text and compares the value text or the error.
TEST_F(ObjectModelTest, SetFromStringParsesByTheDeclaredType) {
    CTestNode* node = Make();
    // On success returns the value text; on failure drops the first 9 characters, which are
    // "runtime: ", so the expected texts have no prefix.
    auto set = [&](PropId id, const char* text) {
        const std::string error = ErrorOf([&] { node->SetFromString(id, text); });
        return error == "<no exception>" ? node->GetProperty(id).GetValueText() : error.substr(9);
    };
    // All cases run on one node in this order, so a failed parse leaves the previous value: after
    // "" empties Values, the two failed Values cases find it still empty.
    const std::tuple<PropId, const char*, const char*> cases[] = {
        {P_SMALL, "0x10", "16"},
        {P_SIGNED, "-42", "-42"},
        {P_FLAG, "true", "true"},
        {P_RATIO, "2.25", "2.25"},
        {P_TEXT, "a,b", "a,b"},  // scalar strings keep their commas
        {P_VALUES, "4,5,6", "4,5,6"},
        {P_VALUES, "", ""},
        {P_SMALL, "256", "Property Small: 256 does not fit a u8 (at most 255)"},
        {P_SMALL, "abc", "Property Small: \"abc\" is not an unsigned integer"},
        {P_SMALL, "-1", "Property Small: \"-1\" is not an unsigned integer"},
        {P_SIGNED, "3000000000", "Property Signed: 3000000000 does not fit a s32"},
        {P_FLAG, "yes", "Property Flag: \"yes\" is not a bool (true or false)"},
        {P_RATIO, "1.5x", "Property Ratio: \"1.5x\" is not a number"},
        {P_VALUES, "1,,2", "Property Values: \"\" is not an unsigned integer"},
        {P_VALUES, "1,4294967296",
         "Property Values: 4294967296 does not fit a u32 (at most 4294967295)"},
    };
    // The text is streamed into the failure message to show which case broke.
    for (const auto& [id, text, expected] : cases)
        EXPECT_EQ(set(id, text), expected) << text;
    // Neither failed collection parse assigned its leading good element, so a collection is not
    // set in part.
    EXPECT_TRUE(node->GetProperty(P_VALUES).GetValues().empty());
}

// Trace: registration reports 5; equal value by Set or text and another property report nothing; 6
// and 7 report; re-registering reports 7 again; 8 reports; after unregistering, 9 does not.
TEST_F(ObjectModelTest, PropertyDelegateSeesCurrentValueAtOnceThenEveryChangeOnly) {
    CTestNode* node = Make();
    CTestNode* listener = Make();
    node->Set(P_MEDIUM, 5);
    // The value 5 was set before registering, so the first report comes from registration itself.
    node->RegisterPropertyChangeDelegate(P_MEDIUM, listener->PropDelegate());
    node->Set(P_MEDIUM, 5);              // same value
    node->SetFromString(P_MEDIUM, "5");  // same value through text
    node->Set(P_SMALL, 1);               // another property
    node->Set(P_MEDIUM, 6);
    node->Set(P_MEDIUM, 7);
    // Registering again adds nothing but reports the value once more.
    node->RegisterPropertyChangeDelegate(P_MEDIUM, listener->PropDelegate());
    node->Set(P_MEDIUM, 8);
    // A freshly made equal delegate unregisters it.
    node->UnregisterPropertyChangeDelegate(P_MEDIUM, MakeDelegate(listener, &CTestNode::OnProp));
    node->Set(P_MEDIUM, 9);
    // The second "7" comes from registering again, not from any Set.
    EXPECT_EQ(listener->props, (std::vector<std::string>{"5", "6", "7", "7", "8"}));
    // Collections keep their values in order; the same values again tell nobody.
    node->RegisterPropertyChangeDelegate(P_VALUES, listener->PropDelegate());
    node->SetCollection<uint32_t>(P_VALUES, {9, 8, 7});
    node->SetCollection<uint32_t>(P_VALUES, {9, 8, 7});
    // -1 does not fit the u32 elements, so this throws and 9,8,7 stays without a report.
    EXPECT_THROW(node->SetCollection<int64_t>(P_VALUES, {1, -1}), COrxRunTimeError);
    EXPECT_EQ(listener->props, (std::vector<std::string>{"5", "6", "7", "7", "8", "1,2", "9,8,7"}));

    // Of several listeners, the one unregistered only is no longer told.
    CTestNode* other = Make();
    // The new listener is told the current "9,8,7" at once.
    node->RegisterPropertyChangeDelegate(P_VALUES, other->PropDelegate());
    // Unregistering one listener leaves the other registered.
    node->UnregisterPropertyChangeDelegate(P_VALUES, listener->PropDelegate());
    node->SetCollection<uint32_t>(P_VALUES, {1});
    // Seven entries: the five above, "1,2" and "9,8,7"; nothing for the set to {1}.
    EXPECT_EQ(listener->props.size(), 7u);
    EXPECT_EQ(other->props, (std::vector<std::string>{"9,8,7", "1"}));
}

// Listeners destroyed without unregistering, and holders destroyed before their listeners, must
// not be called or touched later.
TEST_F(ObjectModelTest, DestroyedListenersAndHoldersLeaveNoDanglingDelegate) {
    CTestNode* node = Make();
    CTestNode* listener = Make();
    node->RegisterPropertyChangeDelegate(P_SMALL, listener->PropDelegate());
    node->RegisterRelationChangeDelegate(listener->RelDelegate());
    // The listener goes while still registered for a property and for relations.
    CScriptableCreator::Destroy(listener);  // never unregistered
    // Neither this change nor the relation change below may call the destroyed listener.
    node->Set(P_SMALL, 1);
    // The new child is added to node and then moved to the project, two relation changes of node.
    Make(node)->SetParent(project);  // a relation change of node

    // The holder goes first: destroying the listener later must not touch it.
    listener = Make();
    node->RegisterRelationChangeDelegate(listener->RelDelegate());
    CScriptableCreator::Destroy(node);
    // The listener's delegate was held by node, which is already gone.
    CScriptableCreator::Destroy(listener);

    // Delegates run in the order of the objects they are bound to: the first one destroys the
    // second before its turn, which then is not called.
    node = Make();
    CTestNode* x = Make();
    CTestNode* y = Make();
    // std::less gives a total order on pointers, so first is whichever object has the lower
    // address and whose delegate runs first.
    CTestNode* first = std::less<CTestNode*>()(x, y) ? x : y;
    CTestNode* second = first == x ? y : x;
    // Each registration records the current value once, before the hooks below are set.
    node->RegisterPropertyChangeDelegate(P_SMALL, first->PropDelegate());
    node->RegisterPropertyChangeDelegate(P_SMALL, second->PropDelegate());
    int secondCalls = 0;
    // Set after registration so the registration call is not counted.
    second->onProp = [&] { ++secondCalls; };
    // first already holds the registration value, so its second entry is the report of the Set to
    // 1; it destroys second before second's turn in that same notification.
    first->onProp = [&] {
        if (first->props.size() == 2)
            CScriptableCreator::Destroy(second);
    };
    node->Set(P_SMALL, 1);
    node->Set(P_SMALL, 2);
    // Three entries: registration, 1 and 2; second was never called for either Set.
    EXPECT_EQ(first->props.size(), 3u);
    EXPECT_EQ(secondCalls, 0);
}

TEST_F(ObjectModelTest, RelationDelegatesSeeBothEndsAndRemovalBeforeAddition) {
    CPort* p1 = Make<CPort>(project, "p1");
    CPort* p2 = Make<CPort>(project, "p2");
    CEmulatedDevice* dev = Make<CEmulatedDevice>(project, "dev");
    CTestNode* listener = Make();
    // The same listener on all three objects sees both ends of every relation between them.
    for (CScriptable* o : std::initializer_list<CScriptable*>{dev, p1, p2})
        o->RegisterRelationChangeDelegate(listener->RelDelegate());
    const RelationType fwd(DEVICE_TO_PORT, DIR_FORWARD);
    // Returns the text gathered since the last call and clears it.
    auto seen = [&] { return std::exchange(listener->rels, ""); };
    const std::string d = "@" + std::to_string(DEVICE_TO_PORT);

    // The forward end is reported from dev, the backward end from p1.
    dev->AddObject(*p1, fwd);
    dev->AddObject(*p1, fwd);  // already related: nothing happens
    // Only the first AddObject reported, since p1 was already related.
    EXPECT_EQ(seen(), "dev>p1+" + d + " p1<dev+" + d);
    dev->SetObject(p2, fwd);
    // SetObject removes the existing p1 relation before adding p2, both ends each time.
    EXPECT_EQ(seen(), "dev>p1-" + d + " p1<dev-" + d + " dev>p2+" + d + " p2<dev+" + d);
    // A freshly made equal delegate removes the registration on dev only.
    dev->UnregisterRelationChangeDelegate(MakeDelegate(listener, &CTestNode::OnRel));
    dev->AddObject(*p1, fwd);
    // dev's change is no longer reported; p1 still reports its own end.
    EXPECT_EQ(seen(), "p1<dev+" + d);  // p1's delegate only

    // A move to another parent: removal from the old one first, also through AddObject.
    CProbe* probe = Make<CProbe>(p1, "probe");
    probe->RegisterRelationChangeDelegate(listener->RelDelegate());
    seen();
    probe->SetParent(p2);
    // The old parent's removal comes before the new parent's addition.
    EXPECT_EQ(seen(), "p1>probe- probe<p1- p2>probe+ probe<p2+");
    // AddObject with a parent-child type moves the probe the same way SetParent does.
    p1->AddObject(*probe, RelationType(PARENT_CHILD));
    EXPECT_EQ(seen(), "p2>probe- probe<p2- p1>probe+ probe<p1+");
    // p1 is the probe's parent, so making it the probe's child would form a cycle and is refused.
    EXPECT_THROW(p1->SetParent(probe), COrxLogicError);
    EXPECT_THROW(probe->SetParent(probe), COrxLogicError);
    // The refused moves left the parent as it was.
    EXPECT_EQ(probe->GetParent(), p1);
}

// A delegate registered for a related class is told only of relations to objects of that class
// (or a class derived from it): an object's other children come and go without calling it. It
// unregisters like any other, and a listener destroyed while registered leaves nothing behind.
TEST_F(ObjectModelTest, ClassFilteredRelationDelegatesSeeOnlyThatClass) {
    CPort* port = Make<CPort>(project, "port");
    CProbe* probe = Make<CProbe>(project, "probe");
    CTestNode* listener = Make();
    CTestNode* gone = Make();
    // Filtered on CPort, this delegate hears only relations whose other end is a port or derives
    // from one.
    probe->RegisterRelationChangeDelegate(listener->RelDelegate(), CPort::CLASS_ID());
    probe->RegisterRelationChangeDelegate(gone->RelDelegate(), CPort::CLASS_ID());
    // Destroyed while registered, as in the test of dangling delegates.
    CScriptableCreator::Destroy(gone);  // never unregistered
    auto seen = [&] { return std::exchange(listener->rels, ""); };
    Make(probe);
    Make<CProbe>(probe, "child");
    // A TestNode and a probe child came and went unheard by the filtered delegate.
    EXPECT_EQ(seen(), "");
    probe->SetParent(port);
    // Only the probe's backward end is heard; the port itself has no delegate here.
    EXPECT_EQ(seen(), "probe<port+");
    // Registered again without a class: still one delegate, told as it was registered first.
    probe->RegisterRelationChangeDelegate(listener->RelDelegate());
    Make(probe);
    EXPECT_EQ(seen(), "");
    // Unregistering removes the single delegate, filter and all.
    probe->UnregisterRelationChangeDelegate(listener->RelDelegate());
    probe->SetParent(project);
    EXPECT_EQ(seen(), "");
}

TEST_F(ObjectModelTest, RelationsAreWalkableBothWaysSkippingDeletedObjects) {
    CPort* port = Make<CPort>();
    CProbe* probe = Make<CProbe>(port);
    CTestNode* node1 = Make(port);
    CTestNode* node2 = Make(port);
    CEmulatedDevice* device = Make<CEmulatedDevice>();
    const RelationType toPort(DEVICE_TO_PORT), toDevice(DEVICE_TO_PORT, DIR_BACKWARD);
    device->AddObject(*port, toPort);
    // Walking the parent-child relation backward from the probe finds its parent.
    EXPECT_EQ(probe->GetObject(CPort::CLASS_ID(), RelationType(PARENT_CHILD, DIR_BACKWARD)), port);
    EXPECT_EQ(port->GetObject(CEmulatedDevice::CLASS_ID(), toDevice), device);
    std::vector<CProbe*> probes;
    // The port's children include TestNodes, which cannot go into a CProbe vector, so the look-up
    // throws.
    EXPECT_EQ(ErrorOf([&] { port->GetObjects(probes, ANY_CLASS_ID); }),
              "runtime: wrong type returned from GetObjects");

    // Deleted objects are skipped by the look-ups, not by the internal walk.
    node1->MarkDelete();
    std::vector<CTestNode*> nodes;
    port->GetObjects(nodes, TEST_NODE);
    EXPECT_EQ(nodes, (std::vector<CTestNode*>{node2}));
    ScriptableVec all;
    port->GetAllRelated(all, RelationType(PARENT_CHILD));
    // Children come back in the order they were added, deleted ones included.
    EXPECT_EQ(all, (ScriptableVec{probe, node1, node2}));
    port->MarkDelete();
    // A marked port is skipped by the device's look-up too.
    EXPECT_EQ(device->GetObject(CPort::CLASS_ID(), toPort), nullptr);

    // Destroying an object detaches it from every relation and destroys its children.
    const Handle probeHandle = probe->GetObjectHandle();
    // Destroying the port destroys the probe and both TestNodes under it and detaches it from the
    // device.
    CScriptableCreator::Destroy(port);
    EXPECT_EQ(Find(probeHandle), nullptr);
    EXPECT_EQ(device->GetObject(ANY_CLASS_ID, toPort), nullptr);
    all.clear();
    project->GetAllRelated(all, RelationType(PARENT_CHILD));
    // Only the device remains under the project.
    EXPECT_EQ(all, (ScriptableVec{device}));
}

TEST_F(ObjectModelTest, MarkDeleteKeepsObjectsResolvableUntilTheApplyDestroysThem) {
    CPort* port = Make<CPort>();
    CTestNode* parent = Make(port);
    CTestNode* child = Make(parent);
    // A new object starts in state 2.
    EXPECT_EQ(States({port}), "2");
    ASSERT_TRUE(ProjectApply::Apply().ok);
    EXPECT_EQ(States({port, child}), "0 0");
    // After a successful apply nothing in the project is dirty.
    EXPECT_FALSE(project->IsObjectDirty(true));

    const Handle hParent = parent->GetObjectHandle(), hChild = child->GetObjectHandle();
    parent->MarkDelete();
    // A second mark adds no hook calls, so each handle appears once below.
    parent->MarkDelete();  // twice is once
    // The hook runs before the descendants are marked.
    EXPECT_EQ(CTestNode::s_markDeleteOrder, (std::vector<Handle>{hParent, hChild}));
    EXPECT_EQ(States({parent, child}), "3 3");
    // Marked objects still resolve by handle until an apply destroys them.
    EXPECT_TRUE(Find(hParent) == parent && Find(hChild) == child);
    // With false only the port itself counts, and it is unchanged; with true its marked
    // descendants make it dirty.
    EXPECT_FALSE(port->IsObjectDirty(false));
    EXPECT_TRUE(port->IsObjectDirty(true) && project->IsObjectDirty(true));

    // Never applied: state 4.
    CTestNode* fresh = Make(port);
    const Handle hFresh = fresh->GetObjectHandle();
    fresh->MarkDelete();
    // An object marked before any apply gets state 4 instead of 3.
    EXPECT_EQ(States({fresh}), "4");

    CTestNode* other = Make(port);
    other->Set(P_SMALL, 1);
    // Destroys every marked object and commits the new one.
    ApplyResult result = ProjectApply::Apply();
    ASSERT_TRUE(result.ok) << result.error;
    // One call for each apply that reached the handler in this test.
    EXPECT_EQ(g_applyCalls, 2);
    EXPECT_FALSE(Find(hParent) || Find(hChild) || Find(hFresh));
    EXPECT_EQ(States({port, other}), "0 0");
    EXPECT_FALSE(project->IsObjectDirty(true));
    ScriptableVec children;
    port->GetAllRelated(children, RelationType(PARENT_CHILD));
    EXPECT_EQ(children, (ScriptableVec{other}));

    // A clean object becomes modified by a property change.
    other->Set(P_SMALL, 2);
    // A property change moves an applied object from 0 to 1.
    EXPECT_EQ(States({other}), "1");
    EXPECT_TRUE(port->IsObjectDirty(true));
}

TEST_F(ObjectModelTest, AMoveModifiesWhatMovedWithItsSubtreeNotItsParents) {
    CPort* p1 = Make<CPort>();
    CPort* p2 = Make<CPort>();
    CProbe* probe = Make<CProbe>(p1);
    CTestNode* child = Make(probe);
    CEmulatedDevice* device = Make<CEmulatedDevice>();
    ASSERT_TRUE(ProjectApply::Apply().ok);
    probe->SetParent(p2);
    // The moved probe and its child become modified; neither the old nor the new parent does.
    EXPECT_EQ(States({probe, child, p1, p2}), "1 1 0 0");
    ASSERT_TRUE(ProjectApply::Apply().ok);
    device->AddObject(*p1, RelationType(DEVICE_TO_PORT));  // the device is given a port
    // Adding a device-to-port relation modifies the device, the forward end, and not the port.
    EXPECT_EQ(States({device, p1}), "1 0");
}

TEST_F(ObjectModelTest, AFailedValidationChangesNothingAndAFailedApplyCommitsWhatItReported) {
    CPort* port = Make<CPort>();
    CProbe* done = Make<CProbe>(port);
    CTestNode* doneChild = Make(done);
    CProbe* notDone = Make<CProbe>(port);
    CProbe* removedDone = Make<CProbe>(port);
    CProbe* removedNotDone = Make<CProbe>(port);
    // Commits everything so the changes below start from a clean state.
    ASSERT_TRUE(ProjectApply::Apply().ok);
    done->SetName("done");
    doneChild->Set(P_SMALL, 9);
    notDone->SetName("not done");
    removedDone->MarkDelete();
    removedNotDone->MarkDelete();
    const Handle hRemovedDone = removedDone->GetObjectHandle();
    const Handle hRemovedNotDone = removedNotDone->GetObjectHandle();

    // Validation errors, or a validator that raises, stop the apply before any handler.
    auto messages = [](const ApplyResult& result) {
        std::string out;
        for (const auto& m : result.messages)
            out += (m.isError ? "error " : "warning ") + m.source + ": " + m.message + "; ";
        return out;
    };
    g_validate = [](ValidationContext& context) {
        context.AddValidationWarning("here", "just a warning");
        context.AddValidationError("ValidatorTest.cpp:1", "port has no module");
    };
    ApplyResult result = ProjectApply::Apply();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(messages(result),
              "warning here: just a warning; error ValidatorTest.cpp:1: port has no module; ");
    // A failed validation committed nothing and destroyed nothing.
    EXPECT_EQ(States({done, doneChild, notDone, removedDone}), "1 1 1 3");
    EXPECT_EQ(Find(hRemovedDone), removedDone);
    g_validate = [](ValidationContext&) { throw std::runtime_error("broken"); };
    result = ProjectApply::Apply();
    EXPECT_FALSE(result.ok);
    // A validator that throws becomes one error under the validator's name.
    EXPECT_EQ(messages(result), "error TestValidator: TestValidator failed: broken; ");
    // Neither failed validation reached the apply handler.
    EXPECT_EQ(g_applyCalls, 1);  // the first apply's

    // Warnings alone do not; a failing handler commits only the objects it reported applied.
    g_validate = [](ValidationContext& c) { c.AddValidationWarning("w", "warn"); };
    g_apply = [&](ApplyContext& context) {
        context.AddProcessedObject(done, true);
        context.AddProcessedObject(removedDone, true);
        context.AddProcessedObject(notDone, false);  // not applied: not committed
        // Reporting null is accepted: the only error left in the result is the one the handler
        // raises below.
        context.AddProcessedObject(nullptr, true);
        EXPECT_TRUE(context.WasProcessed(done->GetObjectHandle()));
        EXPECT_FALSE(context.WasProcessed(notDone->GetObjectHandle()));
        // Raising after reporting makes the apply fail while keeping the reported objects.
        throw COrxRunTimeError("IL refused the configuration");
    };
    result = ProjectApply::Apply();
    EXPECT_FALSE(result.ok);
    EXPECT_EQ(result.error, "IL refused the configuration");
    // done was committed with its child; notDone stays modified and removedNotDone stays marked.
    EXPECT_EQ(States({done, doneChild, notDone, removedNotDone}), "0 0 1 3");
    // removedDone was reported applied, so it was destroyed despite the failure.
    EXPECT_EQ(Find(hRemovedDone), nullptr);
    EXPECT_EQ(Find(hRemovedNotDone), removedNotDone);
    // What was left uncommitted keeps the port dirty.
    EXPECT_TRUE(port->IsObjectDirty(true));

    // The next good apply commits the rest.
    g_apply = nullptr;
    ASSERT_TRUE(ProjectApply::Apply().ok);
    // The apply without a handler error commits notDone and destroys the remaining marked probe.
    EXPECT_EQ(States({notDone}), "0");
    EXPECT_EQ(Find(hRemovedNotDone), nullptr);
    EXPECT_FALSE(project->IsObjectDirty(true));
}

TEST_F(ObjectModelTest, ActivatedStateFollowsOwnFlagAndAncestors) {
    CPort* port = Make<CPort>();
    CTestNode* parent = Make(port);
    CTestNode* child = Make(parent);
    child->SetActive(false);
    // State 2: the flag changed since the last apply.
    EXPECT_EQ(child->GetActivatedState(), 2);  // changed since the last apply
    ASSERT_TRUE(ProjectApply::Apply().ok);
    // State 1 after the apply: inactive.
    EXPECT_EQ(child->GetActivatedState(), 1);  // inactive
    child->SetActive(true);
    ASSERT_TRUE(ProjectApply::Apply().ok);
    EXPECT_EQ(child->GetActivatedState(), 0);
    parent->SetActive(false);
    // The child's own flag is true, but an inactive parent makes it read 1.
    EXPECT_EQ(child->GetActivatedState(), 1);  // an inactive ancestor wins
    port->SetActive(false);
    parent->SetActive(true);
    // The parent is active again, but the port above it still is not.
    EXPECT_EQ(child->GetActivatedState(), 1);
    child->SetActive(true);  // same value: no change recorded
    port->SetActive(true);
    ASSERT_TRUE(ProjectApply::Apply().ok);
    // With the port active again and applied, the child reads 0.
    EXPECT_EQ(child->GetActivatedState(), 0);
}

TEST_F(ObjectModelTest, ProjectResetDestroysTheTestAndTellsListeners) {
    // A static counter is reachable from a lambda without captures.
    static int resets = 0;
    resets = 0;
    CProject::ResetDelegate d([] { ++resets; });
    // Registered for this test only and unregistered after the first reset.
    CProject::RegisterOnProjectResetCompletedDelegate(d);
    const Handle hPort = Make<CPort>()->GetObjectHandle();
    // The module is parented under the system object rather than the project, yet Reset destroys
    // it too.
    const Handle hModule = Make<CPhysicalTestModule>(&COrxSystem::Instance())->GetObjectHandle();
    // Reset must also clear this system flag.
    COrxSystem::Instance().SetInSimulationMode(true);
    project->Reset();
    CProject::UnregisterOnProjectResetCompletedDelegate(d);
    // The listener was told once, when the reset completed.
    EXPECT_EQ(resets, 1);
    EXPECT_FALSE(Find(hPort) || Find(hModule) || COrxSystem::Instance().GetInSimulationMode());
    // The same project instance survives and still resolves under its fixed handle.
    EXPECT_TRUE(&CProject::Instance() == project && Find(ORX_PROJECT_HANDLE) == project);
    project->Reset();
    // Unregistered, the listener is not told of this second reset.
    EXPECT_EQ(resets, 1);
}

}  // namespace
