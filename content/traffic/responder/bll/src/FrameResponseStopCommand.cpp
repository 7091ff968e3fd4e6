/*
 * Frame response stop command: a load-time registrar gives the meta class a factory and deleter,
 * and SetupMessage builds a responder Stop request for the given handles.
 */
#include "FrameResponseStopCommand.h"

#include <orx/framework/MetaClass.h>
#include <orx/msgsets/responder_1.h>

namespace orx::responder {

using namespace orx::framework;

namespace {

CScriptable* Make() {
    return new CFrameResponseStopCommand();
}
void Destroy(CScriptable* object) {
    delete object;
}

struct CFrameResponseStopCommandCtorDtorHelper {
    CFrameResponseStopCommandCtorDtorHelper() {
        // Runs during static initialisation, so the class can be created by id.
        CMetaClass::InitMakeDestroyFuncs(CFrameResponseStopCommand::CLASS_ID(), &Make, &Destroy);
    }
} s_registrar;

}  // namespace

const CMetaClass& CFrameResponseStopCommand::GetMetaClassStatic() {
    static const CMetaClass* metaClass = CMetaClassManager::Instance().GetClass(CLASS_ID());
    return *metaClass;
}

void CFrameResponseStopCommand::SetupMessage(Message* message,
                                             const std::vector<uint32_t>& handles) {
    // Same shape as the start command, with the Stop request builder in place of Start.
    responder_1_bll::create_req_Stop(message, handles, true);
}

}  // namespace orx::responder
