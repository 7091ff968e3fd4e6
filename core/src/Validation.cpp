/*
 * Keeps every registered validator in one process-wide registry and runs, for a class id, each
 * registered validator whose class id equals it exactly, in registration order, on a shared
 * context. A std::exception thrown by a validator becomes a validation error under its name and an
 * error log entry, and the remaining validators still run.
 */
#include <orx/core/Validation.h>

#include <orx/framework/Exceptions.h>
#include <orx/framework/NamedLogger.h>

namespace orx::core {

using namespace orx::framework;

namespace {

constinit NamedLogger g_validationLog{"framework.validation"};

}  // namespace

Validator::Validator(std::string name, std::string group, ClassId classId,
                     ValidateDelegate delegate, bool perObject)
    : m_name(std::move(name)),
      m_group(std::move(group)),
      m_classId(classId),
      m_delegate(delegate),
      m_perObject(perObject) {}

ValidatorRegistry& ValidatorRegistry::Instance() {
    static ValidatorRegistry instance;
    return instance;
}

void ValidatorRegistry::RegisterValidator(const Validator& validator) {
    m_validators.push_back(validator);
}

void ValidatorRegistry::Validate(ClassId classId, ValidationContext& context) const {
    // Iterates over a copy, so a delegate that registers another validator cannot invalidate this
    // loop; validators added during the run wait for the next call.
    const std::vector<Validator> validators = m_validators;
    for (const Validator& v : validators) {
        // Only an exact class-id match runs, not derived classes; a validator with an empty
        // delegate is skipped.
        if (v.GetClassId() != classId || v.GetDelegate().empty())
            continue;
        try {
            v.GetDelegate()(context);
        } catch (const std::exception& e) {
            // A validator that breaks must not let the apply go ahead: its failure is an error.
            context.AddValidationError(v.GetName(), v.GetName() + " failed: " + e.what());
            ORX_LOG_ERROR(g_validationLog, v.GetName() + " failed: " + e.what());
        }
    }
}

}  // namespace orx::core
