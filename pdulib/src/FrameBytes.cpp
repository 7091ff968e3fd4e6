// Byte generation of parsed frames and their processing functions (checksums).
#include <algorithm>
#include <cstring>

#include <orx/checksum/InternetChecksum.h>
#include <orx/common/XmlFrameBuilder.h>

namespace orx::common {

namespace {

// Writes the low `bitLength` bits of right-aligned `value` at `bitOffset` of the frame.
void WriteBits(std::vector<uint8_t>& frame, uint32_t bitOffset, uint32_t bitLength,
               const uint8_t* value, size_t valueBytes) {
    // An empty field writes nothing, even when value is null.
    if (bitLength == 0)
        return;
    // Fast path: a byte-aligned field of whole bytes, with the value at least that wide, is a
    // straight copy of the value's last n bytes. Wider values lose their high bytes.
    if (bitOffset % 8 == 0 && bitLength % 8 == 0 && valueBytes * 8 >= bitLength) {
        const size_t n = bitLength / 8;
        std::memcpy(frame.data() + bitOffset / 8, value + valueBytes - n, n);
        return;
    }
    // Bit-by-bit path, writing from the field's most significant bit down. Field bits above the
    // value's width are written as 0.
    const uint64_t valueBits = static_cast<uint64_t>(valueBytes) * 8;
    for (uint32_t i = 0; i < bitLength; ++i) {
        // Bit i of the field, counted from its most significant bit.
        const uint64_t fromEnd = bitLength - 1 - i;
        int bit = 0;
        if (fromEnd < valueBits) {
            // Maps the field bit to the same bit counted from the value's right end. With a 12-bit
            // field at offset 4 and value bytes {0x0A, 0xBC}, i = 0 gives src = 4, the top bit of
            // the 0xA nibble, so 0xABC fills frame bits 4 to 15.
            const uint64_t src = valueBits - 1 - fromEnd;
            bit = (value[src / 8] >> (7 - src % 8)) & 1;
        }
        const uint32_t dst = bitOffset + i;
        // The frame's bits are numbered from each byte's most significant bit. Each target bit is
        // set or cleared, so the neighbouring bits of a shared byte are kept.
        const uint8_t mask = static_cast<uint8_t>(0x80u >> (dst % 8));
        if (bit) {
            frame[dst / 8] |= mask;
        } else {
            frame[dst / 8] &= static_cast<uint8_t>(~mask);
        }
    }
}

void WriteNumber(std::vector<uint8_t>& frame, const ConfigElement& element, uint64_t value) {
    uint8_t bytes[8];
    // Lays the number out big-endian in 8 bytes, so WriteBits can take its low GetBitLength() bits
    // from the right end.
    for (int i = 7; i >= 0; --i) {
        bytes[i] = static_cast<uint8_t>(value & 0xFF);
        value >>= 8;
    }
    WriteBits(frame, element.GetBitOffset(), element.GetBitLength(), bytes, sizeof bytes);
}

// Per top-level PDU state for one BuildBytes call. error may be null, and then failures are
// reported only through the return value.
struct BuildContext {
    const std::vector<ConfigPdu*>& pdus;
    size_t index;         // top-level PDU being written
    // Byte length of the whole frame, up to the end of the last PDU, before any minLength padding.
    uint32_t frameBytes;  // generated length, before padding
    bool autoFields;
    std::string* error;
};

// Works out a field's automatic value for the top-level PDU. It returns false when no rule applies
// or the next PDU cannot supply a number, and the caller then writes the element's generated
// bytes.
bool AutoValue(const BuildContext& ctx, const ConfigPdu& top, const FieldDef& field,
               uint64_t& value) {
    const PduDef* self = top.GetPduType();
    const PduDef* next =
        ctx.index + 1 < ctx.pdus.size() ? ctx.pdus[ctx.index + 1]->GetPduType() : nullptr;
    // start and end are the top PDU's first byte and the byte just past it, with a partial last
    // byte counted whole.
    const uint32_t start = top.GetBitOffset() / 8;
    const uint32_t end = (top.GetBitOffset() + top.GetBitLength() + 7) / 8;
    switch (field.autoRule) {
        case AutoRule::NextEtherType:
            // An EtherType needs a following PDU that declares a non-zero one.
            if (!next || next->etherType == 0)
                return false;
            value = next->etherType;
            return true;
        case AutoRule::NextIpProtocol: {
            if (!next)
                return false;
            // An IPv6 header takes the next PDU's IPv6 protocol number; any other header takes its
            // IPv4 one. A number of 0 means the next PDU has none.
            const uint8_t number =
                self && self->ipVersion == 6 ? next->ip6Protocol : next->ipProtocol;
            if (number == 0)
                return false;
            value = number;
            return true;
        }
        case AutoRule::LengthFromPduStart:
            // Covers the PDU and everything after it. In a 60-byte frame, a PDU starting at byte
            // 14 gets 46.
            value = ctx.frameBytes - start;
            return true;
        case AutoRule::LengthAfterPdu:
            // Covers only what follows the PDU. An IPv4 header ending at byte 34 of a 60-byte
            // frame gets 26. A PDU reaching the frame end gets 0.
            value = ctx.frameBytes > end ? ctx.frameBytes - end : 0;
            return true;
        case AutoRule::None:
            break;
    }
    return false;
}

bool WritePdu(const BuildContext& ctx, const ConfigPdu& top, const ConfigPdu& pdu,
              std::vector<uint8_t>& frame) {
    for (const auto& element : pdu.GetElements()) {
        // Nested PDUs are written with the same top, so their automatic fields still follow the
        // top-level PDU's neighbours and length.
        if (const ConfigPdu* nested = element->AsPdu()) {
            if (!WritePdu(ctx, top, *nested, frame))
                return false;
            continue;
        }
        const FieldDef* field = element->GetDefinition();
        uint64_t value = 0;
        // An automatic value is used only when automatic fields are on, the element has a
        // definition and no value text of its own, and a rule yields a number. Explicit text
        // always wins.
        if (ctx.autoFields && field && element->GetValueText().empty() &&
            AutoValue(ctx, top, *field, value)) {
            // A value too wide for the field fails the build instead of being truncated. A 16-bit
            // field given 70000 fails because 70000 >> 16 is 1. Fields of 64 bits are not checked,
            // since shifting by 64 is undefined.
            if (field->bits < 64 && (value >> field->bits) != 0) {
                if (ctx.error) {
                    *ctx.error = "pdu '" + top.GetName() + "': " + field->name + " " +
                                 std::to_string(value) + " does not fit " +
                                 std::to_string(field->bits) + " bits";
                }
                return false;
            }
            WriteNumber(frame, *element, value);
            continue;
        }
        // Any other element writes its generated bytes, right-aligned into its bit range.
        const std::vector<uint8_t>& bytes = element->GetGeneratedBytes();
        WriteBits(frame, element->GetBitOffset(), element->GetBitLength(), bytes.data(),
                  bytes.size());
    }
    return true;
}

uint64_t ReadAddressSum(const ConfigPdu& ip, const char* name, const std::vector<uint8_t>& frame,
                        uint64_t sum, bool& ok) {
    // A missing address element makes ok false, and the sum is returned unchanged.
    const ConfigElement* address = ip.FindConfigElement(name, nullptr);
    if (!address) {
        ok = false;
        return sum;
    }
    const uint32_t at = address->GetBitOffset() / 8;
    const uint32_t n = address->GetBitLength() / 8;
    // Addresses must lie inside the generated bytes, or ok becomes false. Sums from earlier calls
    // carry over, so one ok flag covers both addresses.
    if (at + n > frame.size()) {
        ok = false;
        return sum;
    }
    return sum + checksum::Sum(frame.data() + at, n);
}

}  // namespace

bool XmlFrameBuilder::BuildBytes(const std::vector<ConfigPdu*>& pdus, std::vector<uint8_t>& bytes,
                                 uint32_t minLength, bool autoFields, std::string* error) const {
    bytes.clear();
    if (pdus.empty()) {
        if (error)
            *error = "the frame has no PDU";
        return false;
    }
    // Nulls are rejected before anything is written, so a failed call always leaves bytes empty.
    for (const ConfigPdu* pdu : pdus) {
        if (!pdu) {
            if (error)
                *error = "the frame's PDU list holds a null PDU";
            return false;
        }
    }
    const ConfigPdu& last = *pdus.back();
    // The frame ends at the last PDU's last bit, rounded up to a byte. A PDU at bit 272 with 224
    // bits gives (496 + 7) / 8 = 62 bytes.
    const uint32_t frameBytes = (last.GetBitOffset() + last.GetBitLength() + 7) / 8;
    bytes.assign(frameBytes, 0);
    for (size_t i = 0; i < pdus.size(); ++i) {
        // Each top-level PDU gets its own index, which is how AutoValue finds the PDU after it.
        const BuildContext ctx{pdus, i, frameBytes, autoFields, error};
        if (!WritePdu(ctx, *pdus[i], *pdus[i], bytes)) {
            // A failure empties the buffer, so a frame is never half written.
            bytes.clear();
            return false;
        }
    }
    // Padding comes after all fields are written, so automatic lengths count only the real PDUs. A
    // 42-byte frame with minLength 60 gets 18 zero bytes.
    if (bytes.size() < minLength)
        bytes.resize(minLength, 0);
    return true;
}

bool XmlFrameBuilder::DefaultProcFunctions(const std::vector<ConfigPdu*>& pdus,
                                           std::vector<uint8_t>& bytes, uint32_t length,
                                           std::string* error) const {
    // Checksums cover at most `length` bytes and never run past the buffer.
    const uint32_t end = std::min<uint32_t>(length, static_cast<uint32_t>(bytes.size()));
    // Innermost first: an outer checksum covers the inner ones.
    for (size_t i = pdus.size(); i-- > 0;) {
        const ConfigPdu* pdu = pdus[i];
        if (!pdu)
            continue;
        const uint32_t start = pdu->GetBitOffset() / 8;
        for (const auto& element : pdu->GetElements()) {
            const FieldDef* field = element->GetDefinition();
            // Only checksum fields with no explicit value text are computed. A value typed by the
            // user is kept as written.
            if (!field || field->checksum == ChecksumRule::None ||
                !element->GetValueText().empty()) {
                continue;
            }
            const uint32_t at = element->GetBitOffset() / 8;
            // The field must be a byte-aligned 16-bit word inside the processed bytes, since the
            // result is written into two whole bytes.
            if (element->GetBitOffset() % 8 != 0 || element->GetBitLength() != 16 || at + 2 > end) {
                if (error) {
                    *error = "pdu '" + pdu->GetName() + "': " + field->name + " lies outside the " +
                             std::to_string(end) + " bytes processed";
                }
                return false;
            }
            // The checksum field is cleared before summing, because it lies inside the bytes it
            // covers.
            bytes[at] = 0;
            bytes[at + 1] = 0;
            uint64_t sum = 0;
            if (field->checksum == ChecksumRule::Header) {
                // A header checksum covers only this PDU's own bytes, cut off at the processed
                // end.
                const uint32_t n = std::min(pdu->GetBitLength() / 8, end - start);
                sum = checksum::Sum(bytes.data() + start, n);
            } else {
                const ConfigPdu* ip = nullptr;
                // The nearest IP PDU before this one provides the pseudo-header addresses.
                for (size_t j = i; j-- > 0;) {
                    const PduDef* type = pdus[j] ? pdus[j]->GetPduType() : nullptr;
                    if (type && type->ipVersion != 0) {
                        ip = pdus[j];
                        break;
                    }
                }
                const int version = ip ? ip->GetPduType()->ipVersion : 0;
                // The IPv6-only rule uses a pseudo-header only under IPv6. Every other rule uses
                // one under either IP version.
                const bool pseudo = field->checksum == ChecksumRule::PseudoHeaderOnIpv6
                                        ? version == 6
                                        : version != 0;
                // A PseudoHeaderOnIpv6 field under IPv4 or outside IP still gets a checksum, taken
                // over its bytes without a pseudo-header.
                if (field->checksum != ChecksumRule::PseudoHeaderOnIpv6 && !pseudo) {
                    continue;  // a transport header outside IP has no checksum to compute
                }
                // The transport checksum covers from this PDU's start to the processed end, so
                // every PDU after it is included.
                const uint32_t covered = end - start;
                if (pseudo) {
                    bool ok = true;
                    // Both addresses are summed as 16-bit words taken straight from the frame.
                    // That is why IP headers must already hold their final addresses.
                    sum = ReadAddressSum(*ip, "sourceAddr", bytes, sum, ok);
                    sum = ReadAddressSum(*ip, "destAddr", bytes, sum, ok);
                    if (!ok) {
                        if (error)
                            *error = "pdu '" + ip->GetName() + "' has no addresses";
                        return false;
                    }
                    const PduDef* self = pdu->GetPduType();
                    const uint8_t protocol = version == 6 ? self->ip6Protocol : self->ipProtocol;
                    // The length goes in as its low 16 bits, also for IPv6.
                    sum += checksum::PseudoHeaderTail(protocol, covered & 0xFFFF);
                }
                // The pseudo-header sum and the data sum are added into one accumulator before
                // Finish folds them to 16 bits.
                sum += checksum::Sum(bytes.data() + start, covered);
            }
            uint16_t value = checksum::Finish(sum);
            if (field->checksum == ChecksumRule::PseudoHeaderZeroOnes)
                value = checksum::ZeroAsOnes(value);
            // The checksum is written big-endian in network byte order, so an outer PDU processed
            // later sums it in its final form.
            bytes[at] = static_cast<uint8_t>(value >> 8);
            bytes[at + 1] = static_cast<uint8_t>(value & 0xFF);
        }
    }
    return true;
}

}  // namespace orx::common
