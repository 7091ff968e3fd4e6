#include "FrameResponseModifier.h"

#include <orx/common/Convert.h>
#include <orx/framework/MetaClass.h>
#include <orx/framework/Resources.h>
#include "BaseFrameResponseConfig.h"
#include "FrameResponseProfile.h"
#include "ResponderCommon.h"

namespace orx::responder {

using namespace orx::framework;

namespace {

CScriptable* Make() {
    return new CFrameResponseModifier();
}
void Destroy(CScriptable* object) {
    delete object;
}

struct CFrameResponseModifierCtorDtorHelper {
    CFrameResponseModifierCtorDtorHelper() {
        CMetaClass::InitMakeDestroyFuncs(CFrameResponseModifier::CLASS_ID(), &Make, &Destroy);
    }
} s_registrar;

}  // namespace

std::vector<uint8_t> HexToBytes(const std::string& hex, const std::string& what) {
    std::vector<uint8_t> bytes;
    std::string error;
    if (!orx::common::ConvertAsciiHexToBin(hex, bytes, &error)) {
        throw COrxRunTimeError(what + " \"" + hex +
                               "\" is not a hexadecimal byte string: " + error);
    }
    return bytes;
}

const CMetaClass& CFrameResponseModifier::GetMetaClassStatic() {
    static const CMetaClass* metaClass = CMetaClassManager::Instance().GetClass(CLASS_ID());
    return *metaClass;
}

void CFrameResponseModifier::ValidateModifier(orx::core::ValidationContext& context) {
    auto* prof = dynamic_cast<CFrameResponseProfile*>(GetParent());
    ORX_ASSERT(prof, "Did not find correct parent profile object");
    auto* cfg = dynamic_cast<CBaseFrameResponseConfig*>(prof->GetParent());
    ORX_ASSERT(cfg, "Did not find correct parent config object");
    CScriptable* gramps = cfg->GetParent();
    ORX_ASSERT(gramps, "Did not find correct parent object for config");
    const std::string display = gramps->GetName();

    // Messages are about this modifier, but for those about the frame it is measured against.
    auto reportOn = [&](const CScriptable& about, long id, auto... args) {
        ResourceFormatter message(id);
        (message << ... << args);
        context.AddValidationError(ORX_RESPONDER_SOURCE, message.ToString(),
                                   about.GetObjectHandle());
    };
    auto report = [&](long id, auto... args) { reportOn(*this, id, args...); };

    const uint16_t opcode = GetOpcode();
    if (opcode != responder_1_bll::SET_VALUE && opcode != responder_1_bll::COPY &&
        opcode != responder_1_bll::ADD) {
        // The other rules are those of an operation; there is none to apply.
        report(MSG_MODIFIER_UNKNOWN_OPERATION, display, static_cast<unsigned>(opcode));
        return;
    }

    // Text that is not hexadecimal is this configuration's message; the checks that need its
    // bytes are left out, and validation goes on.
    auto bytesOf = [&](const std::string& hex, const std::string& what,
                       std::vector<uint8_t>& bytes) {
        try {
            bytes = HexToBytes(hex, what);
            return true;
        } catch (const COrxRunTimeError& e) {
            report(MSG_MODIFIER_NOT_HEX, display, std::string(e.what()));
            return false;
        }
    };
    std::vector<uint8_t> mask;
    const bool maskOk = bytesOf(GetMask(), MaskName(), mask);
    const uint64_t m = mask.size();
    // Positions are measured against the received frame (the configuration's filter frame)
    // when the profile patches it, else against the profile's own frame. A reference frame that
    // does not parse is reported by the frame checks already.
    CResponderContainer* reference =
        prof->GetUseRxFrame() ? static_cast<CResponderContainer*>(cfg) : prof;
    if (maskOk && reference->ParseFrameXml().empty()) {
        std::vector<FieldInfo> infos;
        uint64_t length = 0;
        bool built = true;
        try {
            length = reference->GetFieldInfo(infos);
        } catch (const COrxRunTimeError& e) {
            // Parsed but not buildable: the reference frame's own message.
            built = false;
            if (reference == cfg) {
                reportOn(*cfg, MSG_INVALID_FRAME_CONFIG, cfg->GetName(), std::string(e.what()));
            } else {
                reportOn(*prof, MSG_PROFILE_INVALID_FRAME_CONFIG, display, std::string(e.what()));
            }
        }
        const uint64_t end = static_cast<uint64_t>(GetOffset()) + m;
        if (built && end > length)
            report(MSG_MODIFIER_EXTENDS, display, end - length);
        // A copy reads the received frame, which the filter frame describes.
        const uint64_t sourceEnd = static_cast<uint64_t>(GetFrom()) + m;
        if (built && opcode == responder_1_bll::COPY && sourceEnd > length)
            report(MSG_MODIFIER_COPY_SOURCE_EXTENDS, display, sourceEnd - length);
    }

    if (opcode == responder_1_bll::COPY) {
        // Its source is From; a Value would be ignored, which is surely not what was meant.
        if (!GetValue().empty())
            report(MSG_MODIFIER_COPY_HAS_VALUE, display);
        return;
    }
    std::vector<uint8_t> value;
    if (!bytesOf(GetValue(), ValueName(), value) || !maskOk)
        return;
    if (value.size() > m) {
        report(MSG_MODIFIER_VALUE_TOO_LONG, display, value.size() - m);
        return;
    }
    if (opcode == responder_1_bll::ADD) {
        // The value is a number of as many bits as the mask selects.
        uint64_t bits = 0;
        if (!responder_1_bll::add_value_fits_mask(value, mask, &bits))
            report(MSG_MODIFIER_ADD_VALUE_TOO_BIG, display, bits);
    }
}

}  // namespace orx::responder
