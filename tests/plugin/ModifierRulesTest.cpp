// Modifier operations in the plug-in: the operation by name in the data model and in scenario
// files, the records COPY and ADD make, and the validation rules of each operation.
#include <gtest/gtest.h>

#include <orx/framework/HandleRegistry.h>
#include <orx/framework/MetaClass.h>
#include <orx/scenario/ScenarioBuilder.h>
#include <orx/text/Text.h>
#include "PluginTestModel.h"
#include "responder_1.h"

using namespace plugintest;

namespace {

class ModifierRulesTest : public PluginModel {};

// The names of the operations are the message set's, with the same numbers, for the property
// and in scenario files.
TEST_F(ModifierRulesTest, OperationNamesAreTheMessageSetsInPropertiesAndScenarioFiles) {
    const CMetaProperty* opcode = CMetaClassManager::Instance()
                                      .GetClass(Modifier::CLASS_ID())
                                      ->FindProperty(Modifier::PROP_OPCODE);
    ASSERT_NE(opcode, nullptr);
    size_t mapped = 0;
    while (responder_1_bll::em_EnumOperType[mapped].name != nullptr)
        ++mapped;
    ASSERT_EQ(opcode->GetNamedValues().size(), mapped);
    for (const NamedValue& v : opcode->GetNamedValues()) {
        EXPECT_EQ(PropertyScalar(uint64_t(
                      tms_string_to_enum(v.name.c_str(), responder_1_bll::em_EnumOperType))),
                  v.value)
            << v.name;
    }
    auto* modifier = Make<Modifier>(&CProject::Instance());
    modifier->SetFromString(Modifier::PROP_OPCODE, "18");
    EXPECT_EQ(
        Raised<COrxRunTimeError>([&] { modifier->SetFromString(Modifier::PROP_OPCODE, "copy"); }),
        "Property Opcode: \"copy\" is neither an unsigned integer nor one of SET_VALUE, "
        "COPY, ADD");
    EXPECT_EQ(modifier->GetOpcode(), responder_1_bll::ADD);
    auto scenario = [](const std::string& opcode) {
        return R"({"objects": [{"class": "FrameResponseModifier", "name": "m1", "Opcode": )" +
               opcode + R"(, "From": 6}]})";
    };
    for (const auto& [text, expected] :
         {std::pair<std::string, uint16_t>{"\"COPY\"", 17}, {"18", 18}, {"\"16\"", 16}}) {
        orx::scenario::Scenario s = orx::scenario::ScenarioLoader::LoadText(scenario(text), ".");
        auto* m = dynamic_cast<Modifier*>(CHandleRegistry::Instance().Find(s.FindObject("m1")));
        ASSERT_NE(m, nullptr) << text;
        EXPECT_EQ(m->GetOpcode(), expected) << text;
        EXPECT_EQ(m->GetFrom(), 6u);
        CProject::Instance().Reset();
    }
    EXPECT_EQ(Raised<orx::scenario::ScenarioError>(
                  [&] { orx::scenario::ScenarioLoader::LoadText(scenario("\"COPPY\""), "."); }),
              "scenario: objects[0].Opcode: expected a u16 integer or one of SET_VALUE, COPY, ADD, "
              "got \"COPPY\"");
}

// COPY records carry From as their value; ADD and SET_VALUE records their value right-aligned
// under the mask, a longer value kept whole, whatever From holds.
TEST_F(ModifierRulesTest, CopyRecordsCarryFromAndAddRecordsTheirValue) {
    struct Record {
        std::vector<uint8_t> Mask;
        std::vector<uint8_t> Value;
    };
    auto* modifier = Make<Modifier>(&CProject::Instance());
    modifier->Set(Modifier::PROP_FROM, 0x01020306u);
    const struct {
        uint16_t opcode;
        const char *mask, *value, *record;
    } cases[] = {
        {responder_1_bll::COPY, "0FFF", "", "0fff 01020306"},
        {responder_1_bll::ADD, "FFFFFFFF", "01", "ffffffff 00000001"},
        {responder_1_bll::SET_VALUE, "FFFF", "05", "ffff 0005"},
        {responder_1_bll::SET_VALUE, "FF", "0102", "ff 0102"},
        {responder_1_bll::SET_VALUE, "", "AB", " ab"},
    };
    for (const auto& c : cases) {
        modifier->Set(Modifier::PROP_OPCODE, c.opcode);
        modifier->Set(Modifier::PROP_MASK, std::string(c.mask));
        modifier->Set(Modifier::PROP_VALUE, std::string(c.value));
        Record r;
        modifier->DataToIdl(r);
        EXPECT_EQ(orx::text::HexEncode(r.Mask) + " " + orx::text::HexEncode(r.Value), c.record)
            << c.opcode << " " << c.mask << " " << c.value;
    }
}

TEST_F(ModifierRulesTest, EachOperationHasItsRules) {
    auto* config = ProbeConfig(portA, "cfg");
    config->SetFrameConfig(  // twelve bytes
        "<frame><pdu name=\"c1\" type=\"custom:Custom\"><pattern>000102030405060708090a0b"
        "</pattern></pdu></frame>");
    auto* profile = AddProfile(config, portA);
    profile->Set(CFrameResponseProfile::PROP_USE_RX_FRAME, true);
    auto* modifier = Make<Modifier>(profile);
    // The messages after this text, joined by "; ".
    const std::string failed = "Auto Frame Response validation failed for probe-cfg: ";
    const std::string extends =
        "Modifier definition extends 1 byte(s) beyond the end of the filter definition.";
    const struct {
        uint16_t opcode;
        uint32_t offset;
        const char *mask, *value;
        uint32_t from;
        std::string messages;
    } cases[] = {
        // SET_VALUE: the extent and the value's length, as they always were.
        {16, 10, "FFFFFF", "0102030405", 0, extends + "; Modifier Value is too long by 2 byte(s)"},
        {16, 9, "FFFFFF", "F0", 0, ""},
        // An unknown operation is named, and nothing else is checked.
        {19, 100, "FF", "0102", 0,
         "Modifier operation 19 is unknown (the operations are SET_VALUE = 16, COPY = 17, ADD = "
         "18)"},
        // COPY: the target's extent and the source's, against the filter frame; no Value.
        {17, 0, "FFFFFF", "", 9, ""},
        {17, 10, "FFFFFF", "", 11,
         extends +
             "; Modifier copy source extends 2 byte(s) beyond the end of the filter definition."},
        {17, 0, "FF", "01", 0,
         "Modifier COPY takes no Value (it copies from the received frame at From)"},
        // ADD: the extent, the value's length, and a value that fits the bits under the mask.
        {18, 10, "FFFFFF", "01", 0, extends},
        {18, 0, "FF", "0102", 0, "Modifier Value is too long by 1 byte(s)"},
        {18, 0, "F0", "10", 0, "Modifier ADD Value does not fit the 4 bit(s) under its Mask"},
        {18, 0, "00FF", "0100", 0, "Modifier ADD Value does not fit the 8 bit(s) under its Mask"},
        {18, 0, "F0", "0F", 0, ""},
        {18, 8, "FFFFFFFF", "FF", 0, ""},
    };
    for (const auto& c : cases) {
        modifier->Set(Modifier::PROP_OPCODE, c.opcode);
        modifier->Set(Modifier::PROP_OFFSET, c.offset);
        modifier->Set(Modifier::PROP_MASK, std::string(c.mask));
        modifier->Set(Modifier::PROP_VALUE, std::string(c.value));
        modifier->Set(Modifier::PROP_FROM, c.from);
        ValidationContext context;
        config->ValidateConfig(context);
        std::string texts;
        for (const auto& m : context.GetMessages()) {
            const bool prefixed = m.message.rfind(failed, 0) == 0;
            texts += (texts.empty() ? "" : "; ") + m.message.substr(prefixed ? failed.size() : 0);
        }
        EXPECT_EQ(texts, c.messages) << "opcode " << c.opcode << " at " << c.offset << " mask "
                                     << c.mask << " value " << c.value << " from " << c.from;
    }
}

}  // namespace
