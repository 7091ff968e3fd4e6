#pragma once

#include <string>
#include <vector>

#include <orx/framework/Types.h>

namespace orx::framework {

struct ValidationMessage {
    std::string source;   // where it was raised (file and line)
    std::string message;  // the text the user reads
    bool isError = true;
    Handle object = NULL_HANDLE;  // the object it is about; NULL_HANDLE when it names none
};

// Collects the messages of one validation run; any error stops an apply or a command.
class CBaseValidationContext {
  public:
    virtual ~CBaseValidationContext() = default;

    // `object` is the object the message is about, so that a user can be shown where it is.
    virtual void AddValidationError(const std::string& source, const std::string& message,
                                    Handle object = NULL_HANDLE);
    virtual void AddValidationWarning(const std::string& source, const std::string& message,
                                      Handle object = NULL_HANDLE);

    const std::vector<ValidationMessage>& GetMessages() const { return m_messages; }
    bool HasErrors() const;

  private:
    std::vector<ValidationMessage> m_messages;
};

}  // namespace orx::framework
