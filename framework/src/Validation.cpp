/*
 * Collects validation messages in the order they are reported, each with its source, text, object
 * handle and an error-or-warning flag; HasErrors then scans the whole list for an error.
 */
#include <orx/framework/Validation.h>

#include <algorithm>

namespace orx::framework {

void CBaseValidationContext::AddValidationError(const std::string& source,
                                                const std::string& message, Handle object) {
    m_messages.push_back(ValidationMessage{source, message, true, object});
}

void CBaseValidationContext::AddValidationWarning(const std::string& source,
                                                  const std::string& message, Handle object) {
    m_messages.push_back(ValidationMessage{source, message, false, object});
}

// Scans linearly. A list holding only warnings, or an empty list, gives false.
bool CBaseValidationContext::HasErrors() const {
    return std::any_of(m_messages.begin(), m_messages.end(),
                       [](const ValidationMessage& m) { return m.isError; });
}

}  // namespace orx::framework
