/*
 * Resolves dotted field names against a parsed frame description into the byte offset, bit
 * position and width a field has in the frame the port receives, and turns scenario values into
 * the hex Mask and Value a modifier carries. FrameFields holds the PDUs and modifiers the frame
 * builder parses, and gives them back to the builder when it is destroyed. Find and Received both
 * read the parsed PDUs and the preamble length that Parse records, so Parse must succeed first.
 * FieldMask and FieldValue work only from a FrameField, which makes a field's Mask and Value the
 * same length.
 */
#include "ModifierFields.h"

#include <algorithm>
#include <sstream>

#include <orx/common/IpAddress.h>
#include <orx/common/MacAddress.h>
#include <orx/common/XmlFrameBuilder.h>
#include <orx/text/Text.h>

namespace orx::scenario {

using orx::common::ConfigElement;
using orx::common::ConfigPdu;
using orx::common::PduFieldType;
using orx::common::XmlFrameBuilder;

namespace {

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// "a, b and c"; "nothing" for none.
template <class Elements>
std::string NameList(const Elements& elements) {
    if (elements.empty())
        return "nothing";
    std::string text;
    for (size_t i = 0; i < elements.size(); ++i) {
        if (i > 0)
            text += i + 1 == elements.size() ? " and " : ", ";
        text += elements[i]->GetName();
    }
    return text;
}

// How an error names a PDU or group the path went through.
std::string Describe(const ConfigPdu& pdu, const std::string& walked) {
    // An empty type name marks a group rather than a PDU, so a group shows only as its quoted path
    // while a PDU shows as PDU "ip1" (its type).
    const std::string& type = pdu.GetFullyQualifiedTypeName();
    return (type.empty() ? "" : "PDU ") + Quoted(walked) + (type.empty() ? "" : " (" + type + ")");
}

std::string UpperHex(const std::vector<uint8_t>& bytes) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string text;
    text.reserve(2 * bytes.size());
    for (uint8_t b : bytes) {
        // The high nibble comes first, so {0x0F, 0xA0} gives "0FA0".
        text.push_back(kDigits[b >> 4]);
        text.push_back(kDigits[b & 0xF]);
    }
    return text;
}

// Bytes of `field`'s span (its mask's length).
size_t SpanBytes(const FrameField& field) {
    // Counts every byte the field touches: firstBit 4 with 12 bits gives (4 + 12 + 7) / 8 = 2, and
    // firstBit 7 with 2 bits also gives 2 because it crosses a byte boundary.
    return (static_cast<size_t>(field.firstBit) + field.bits + 7) / 8;
}

// The field's value as written: big-endian bytes, right-aligned. False when the text reads as
// none of the forms the field takes.
// `text` read as an address of type Address (MAC, IPv4, IPv6) into `bytes`.
template <class Address>
bool ReadAddress(const std::string& text, std::vector<uint8_t>& bytes) {
    Address address;
    if (!address.ConvertToType(text))
        return false;
    bytes.assign(address.GetBytes().begin(), address.GetBytes().end());
    return true;
}

bool ReadString(const FrameField& field, const std::string& text, std::vector<uint8_t>& bytes) {
    bool read = false;
    switch (field.type) {
        // Only the three address types have a text form. For an address field whose text does not
        // read as an address, the code still falls back to hex below.
        case PduFieldType::MacAddress:
            read = ReadAddress<orx::common::CMacAddress>(text, bytes);
            break;
        case PduFieldType::Ipv4Address:
            read = ReadAddress<orx::common::CIpAddress>(text, bytes);
            break;
        case PduFieldType::Ipv6Address:
            read = ReadAddress<orx::common::CIpv6Address>(text, bytes);
            break;
        default:
            break;
    }
    // Else hex, as a modifier's Value is without a field name.
    return read || (!text.empty() && orx::text::HexDecode(text, bytes));
}

// What a string value of the field may be, for errors.
std::string StringForms(PduFieldType type) {
    switch (type) {
        case PduFieldType::MacAddress:
            return "a MAC address or hex";
        case PduFieldType::Ipv4Address:
            return "an IPv4 address or hex";
        case PduFieldType::Ipv6Address:
            return "an IPv6 address or hex";
        default:
            return "hex";
    }
}

bool TakesNumbers(PduFieldType type) {
    return type == PduFieldType::Integer || type == PduFieldType::BitString;
}

}  // namespace

FrameFields::~FrameFields() {
    // Runs even when Parse failed or was never called, handing back whatever the two containers
    // hold.
    XmlFrameBuilder::Instance().ClearFrame(m_pdus, m_modifiers);
}

bool FrameFields::Parse(const std::string& text, std::string& why) {
    std::ostringstream errors;
    bool anyFieldSet = false;
    if (!XmlFrameBuilder::Instance().ParseFrame(text, m_pdus, m_modifiers, anyFieldSet, errors,
                                                nullptr)) {
        why = errors.str();
        // Falls back to a fixed text so that a failed Parse never leaves `why` empty.
        if (why.empty())
            why = "the frame description does not parse";
        return false;
    }
    // Only the first PDU may write a preamble; the port receives the frame after it.
    m_preambleBits = 0;
    for (const auto& element : m_pdus.front()->GetElements()) {
        // Counts only a non-PDU element named "preamble" that sits at bit 0 of the first PDU. Its
        // length is what Find subtracts from offsets and what Received drops.
        if (!element->AsPdu() && element->GetName() == "preamble" && element->GetBitOffset() == 0) {
            m_preambleBits = element->GetBitLength();
        }
    }
    return true;
}

bool FrameFields::Find(const std::string& path, FrameField& field, std::string& why) const {
    std::vector<std::string> names;
    // Splits at every dot; a substr with npos as its length takes the rest. For example,
    // "eth1.vlans.vlan1.id" gives four names.
    for (size_t start = 0;;) {
        const size_t dot = path.find('.', start);
        names.push_back(path.substr(start, dot == std::string::npos ? dot : dot - start));
        if (dot == std::string::npos)
            break;
        start = dot + 1;
    }
    // Rejects a path without a dot, and any path with an empty part, such as "ip1..ttl", ".ttl" or
    // "ip1.".
    bool blank = names.size() < 2;
    for (const std::string& name : names)
        blank = blank || name.empty();
    if (blank) {
        why =
            "expected a PDU name and a field name joined by dots, such as \"ip1.destAddr\", "
            "got " +
            Quoted(path);
        return false;
    }

    const ConfigElement* at = nullptr;
    std::string walked;
    // Each name is looked up among the children of the element reached so far, starting with the
    // top-level PDUs. At every level the name must match exactly one element.
    for (size_t i = 0; i < names.size(); ++i) {
        const std::string& name = names[i];
        std::vector<const ConfigElement*> level;
        if (at) {
            for (const auto& element : at->AsPdu()->GetElements())
                level.push_back(element.get());
        } else {
            level.assign(m_pdus.begin(), m_pdus.end());
        }
        std::vector<const ConfigElement*> matches;
        for (const ConfigElement* element : level) {
            if (element->GetName() == name)
                matches.push_back(element);
        }
        if (matches.empty()) {
            why = at ? Describe(*at->AsPdu(), walked) + " has no " + Quoted(name) + "; it holds " +
                           NameList(level)
                     : "the configuration's FrameConfig has no PDU named " + Quoted(name) +
                           "; its PDUs are " + NameList(level);
            return false;
        }
        // `walked` gains the name before the checks below, so their errors show the path up to the
        // level that failed.
        walked += (walked.empty() ? "" : ".") + name;
        if (matches.size() > 1) {
            why = Quoted(walked) + " names " + std::to_string(matches.size()) +
                  " elements of the configuration's FrameConfig; give them names of their own";
            return false;
        }
        at = matches.front();
        // A field was reached while names were left over.
        if (!at->AsPdu() && i + 1 < names.size()) {
            why = Quoted(walked) + " is a field; it has no " + Quoted(names[i + 1]);
            return false;
        }
    }
    // The path ended on a PDU or group, not on a field.
    if (const ConfigPdu* pdu = at->AsPdu()) {
        std::vector<const ConfigElement*> held;
        for (const auto& element : pdu->GetElements())
            held.push_back(element.get());
        why = Describe(*pdu, walked) + " is not a field; it holds " + NameList(held);
        return false;
    }
    if (at->GetBitLength() == 0) {
        why = Quoted(path) +
              " has no bits in the configuration's FrameConfig (a field of no fixed length is as "
              "long as the value written there)";
        return false;
    }
    if (at->GetBitOffset() < m_preambleBits) {
        why = Quoted(path) + " lies in the preamble, which the port does not receive";
        return false;
    }
    // Offsets are made relative to the received frame. Example: with a 64-bit preamble, a field at
    // bit 180 becomes bit 116, which is byte 14 with firstBit 4.
    const uint32_t bit = at->GetBitOffset() - m_preambleBits;
    field.path = path;
    field.byteOffset = bit / 8;
    field.firstBit = bit % 8;
    field.bits = at->GetBitLength();
    field.type = at->GetDefinition() ? at->GetDefinition()->valueType : PduFieldType::Unknown;
    return true;
}

bool FrameFields::Received(std::vector<uint8_t>& bytes, std::string& why) const {
    const XmlFrameBuilder& builder = XmlFrameBuilder::Instance();
    bytes.clear();
    // The automatic fields and checksums are computed over the full built bytes, preamble
    // included, before the preamble is cut below.
    if (!builder.BuildBytes(m_pdus, bytes, 0, true, &why) ||
        !builder.DefaultProcFunctions(m_pdus, bytes, static_cast<uint32_t>(bytes.size()), &why)) {
        return false;
    }
    // Drops the preamble's whole bytes, at most the frame's size.
    bytes.erase(bytes.begin(), bytes.begin() + std::min<size_t>(bytes.size(), m_preambleBits / 8));
    return true;
}

std::string FieldMask(const FrameField& field) {
    std::vector<uint8_t> mask(SpanBytes(field), 0);
    // Bits are counted from the most significant end of the span: firstBit 4 with 12 bits gives
    // "0FFF", and firstBit 0 with 4 bits gives "F0".
    for (uint64_t b = field.firstBit; b < uint64_t{field.firstBit} + field.bits; ++b)
        mask[b / 8] |= static_cast<uint8_t>(0x80u >> (b % 8));
    return UpperHex(mask);
}

bool FieldValue(const FrameField& field, bool addend, const ScenarioValue& value, std::string& hex,
                std::string& why) {
    using Kind = ScenarioValue::Kind;
    const std::string of = " of " + Quoted(field.path) + " (" + std::to_string(field.bits) +
                           (field.bits == 1 ? " bit)" : " bits)");
    std::vector<uint8_t> bytes;
    // A number becomes eight big-endian bytes. Its leading zero bits then pass the fit check below
    // for any field of up to 64 bits.
    if (value.kind == Kind::Unsigned && TakesNumbers(field.type)) {
        for (int shift = 56; shift >= 0; shift -= 8)
            bytes.push_back(static_cast<uint8_t>(value.unsignedValue >> shift));
    } else if (value.kind == Kind::Unsigned) {
        why = "a number is the value of an integer field; give the value" + of + " as " +
              StringForms(field.type);
        return false;
    } else if (value.kind == Kind::Signed) {
        why = "a negative value does not fit \"" + field.path + "\"";
        // Adding 2^bits - 1 within the field's width takes one off: for an 8-bit field the hint
        // reads "an ADD of 255". The hint is left out for 64-bit fields, where the shift would
        // overflow.
        if (addend && field.bits < 64) {
            why +=
                "; an ADD of " + std::to_string((uint64_t{1} << field.bits) - 1) + " takes one off";
        }
        return false;
    } else if (value.kind != Kind::String) {
        why = "expected " + std::string(TakesNumbers(field.type) ? "a number or " : "") +
              StringForms(field.type) + " for the value" + of + ", got " + value.shown;
        return false;
    } else if (!ReadString(field, value.text, bytes)) {
        why = "expected " + std::string(TakesNumbers(field.type) ? "a number or " : "") +
              StringForms(field.type) + " for the value" + of + ", got " + value.shown +
              (TakesNumbers(field.type) ? " (a string is hex; a decimal number is written "
                                          "without quotes)"
                                        : "");
        return false;
    }

    // The value's significant bits must fit the field.
    const uint64_t valueBits = 8 * uint64_t{bytes.size()};
    // Any set bit at or above position field.bits makes the value too wide. Bit i, counted from
    // the least significant, lies in byte (valueBits - 1 - i) / 8: with eight bytes, bit 0 is in
    // byte 7 and bit 8 in byte 6. For example, 256 in an 8-bit field is refused.
    for (uint64_t i = field.bits; i < valueBits; ++i) {
        if (bytes[(valueBits - 1 - i) / 8] >> (i % 8) & 1) {
            why = "the value " + value.shown + " does not fit the " + std::to_string(field.bits) +
                  (field.bits == 1 ? " bit" : " bits") + " of " + Quoted(field.path);
            return false;
        }
    }
    // Bit i of the value (from its least significant) goes to bit i + shift of the span.
    const size_t span = SpanBytes(field);
    // For SET_VALUE the shift puts the value's lowest bit on the field's last bit. Example:
    // firstBit 0, 4 bits, span 1 gives shift 4, so the value 4 becomes "40" under Mask "F0". For
    // ADD the shift is 0, so the same value gives "04".
    const uint64_t shift = addend ? 0 : 8 * uint64_t{span} - field.firstBit - field.bits;
    std::vector<uint8_t> out(span, 0);
    for (uint64_t i = 0; i < field.bits && i < valueBits; ++i) {
        if (bytes[(valueBits - 1 - i) / 8] >> (i % 8) & 1) {
            const uint64_t to = i + shift;
            // `out` is big-endian, so bit `to` of the span lands in byte span - 1 - to / 8.
            out[span - 1 - to / 8] |= static_cast<uint8_t>(1u << (to % 8));
        }
    }
    // The result is two digits per span byte, the same length as FieldMask's.
    hex = UpperHex(out);
    return true;
}

}  // namespace orx::scenario
