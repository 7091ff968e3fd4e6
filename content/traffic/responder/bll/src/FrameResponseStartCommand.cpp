/*
 * Frame response start command: a load-time registrar gives the meta class a factory and deleter,
 * and SetupMessage fills the outgoing message with a responder Start request for the given
 * handles.
 */
#include "FrameResponseStartCommand.h"

#include <orx/framework/MetaClass.h>
#include <orx/msgsets/responder_1.h>

namespace orx::responder {

using namespace orx::framework;

namespace {

CScriptable* Make() {
    return new CFrameResponseStartCommand();
}
void Destroy(CScriptable* object) {
    delete object;
}

struct CFrameResponseStartCommandCtorDtorHelper {
    CFrameResponseStartCommandCtorDtorHelper() {
        // Runs during static initialisation, so the class can be created by id before any command
        // is issued.
        CMetaClass::InitMakeDestroyFuncs(CFrameResponseStartCommand::CLASS_ID(), &Make, &Destroy);
    }
} s_registrar;

}  // namespace

const CMetaClass& CFrameResponseStartCommand::GetMetaClassStatic() {
    static const CMetaClass* metaClass = CMetaClassManager::Instance().GetClass(CLASS_ID());
    return *metaClass;
}

void CFrameResponseStartCommand::SetupMessage(Message* message,
                                              const std::vector<uint32_t>& handles) {
    // The handles are passed through unchanged; the request carries no other argument from this
    // class.
    responder_1_bll::create_req_Start(message, handles, true);
}

}  // namespace orx::responder
