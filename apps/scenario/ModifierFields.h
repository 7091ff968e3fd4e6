#pragma once

// Modifiers by field name: a modifier's "Field" ("ip1.destAddr") and a COPY's "FromField" read
// against the frame description of the modifier's configuration, so that the builder can give
// the modifier the plain Offset, Mask, From and Value everything after it works with.
//
// A path is the name of a PDU of the frame followed by the names of the elements below it, as
// the PDU library names them, joined by dots: "ip1.ttl", "eth1.vlans.vlan1.id" (a VLAN tag
// without a name of its own is "Vlan1", "Vlan2", ... in its group's order).

#include <cstdint>
#include <string>
#include <vector>

#include <orx/common/ConfigModifierSet.h>
#include <orx/common/ConfigPdu.h>
#include <orx/common/PduFieldType.h>
#include <orx/scenario/ScenarioReader.h>

namespace orx::scenario {

// Where a field lies in the frame the port receives (a written preamble is not part of it).
struct FrameField {
    std::string path;
    uint32_t byteOffset = 0;  // of its first byte
    uint32_t firstBit = 0;    // its first bit in that byte, 0 being the most significant
    uint32_t bits = 0;
    orx::common::PduFieldType type = orx::common::PduFieldType::Unknown;  // named types resolved
};

// One frame description, parsed once for all the modifiers that name its fields.
class FrameFields {
  public:
    FrameFields() = default;
    ~FrameFields();
    FrameFields(const FrameFields&) = delete;
    FrameFields& operator=(const FrameFields&) = delete;

    // False with the parser's reason in `why`.
    bool Parse(const std::string& text, std::string& why);
    // The field `path` names; false with the reason in `why`, listing what the PDU (or group)
    // where the path goes wrong holds.
    bool Find(const std::string& path, FrameField& field, std::string& why) const;
    // The frame as the port receives it: automatic fields and checksums computed, a written
    // preamble left out. False with the reason in `why`.
    bool Received(std::vector<uint8_t>& bytes, std::string& why) const;

  private:
    std::vector<orx::common::ConfigPdu*> m_pdus;
    orx::common::ConfigModifierSet m_modifiers;
    uint32_t m_preambleBits = 0;
};

// The Mask that covers exactly the field's bits: hex, two uppercase digits a byte.
std::string FieldMask(const FrameField& field);

// The Value, in hex as long as the field's Mask, of `value` written for the field: a JSON number
// for an integer field (decimal), an address in its text form for an address field, or hex.
// SET_VALUE wants it under the mask's bits; ADD (`addend`) the number right-aligned, as the
// test port spreads an addend over the mask's bits itself. False with the reason in `why` for a
// value that does not read or does not fit the field.
bool FieldValue(const FrameField& field, bool addend, const ScenarioValue& value, std::string& hex,
                std::string& why);

}  // namespace orx::scenario
