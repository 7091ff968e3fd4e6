#pragma once

#include <atomic>

#include <orx/framework/Logger.h>

namespace orx::framework {

// The logger of one name, asked of the factory on first use and kept from then on. A module that
// logs holds one at file scope:
//
//     constinit orx::framework::NamedLogger g_log{"il.sessions"};
//     ORX_LOG_ERROR(g_log, "session " + name + " ended: " + why);
class NamedLogger {
  public:
    explicit constexpr NamedLogger(const char* name) : m_name(name) {}
    NamedLogger(const NamedLogger&) = delete;
    NamedLogger& operator=(const NamedLogger&) = delete;

    BLLLogger* Get() const {
        BLLLogger* logger = m_logger.load(std::memory_order_acquire);
        if (logger == nullptr) {
            // Two threads may both ask: the factory hands both the same logger.
            logger = BLLLoggerFactory::GetInstance()->GetLogger(m_name);
            m_logger.store(logger, std::memory_order_release);
        }
        return logger;
    }
    bool IsEnabledFor(int level) const { return Get()->IsEnabledFor(level); }

  private:
    const char* m_name;
    mutable std::atomic<BLLLogger*> m_logger{nullptr};
};

namespace detail {
inline BLLLogger* LoggerOf(BLLLogger* logger) {
    return logger;
}
inline BLLLogger* LoggerOf(const NamedLogger& logger) {
    return logger.Get();
}
}  // namespace detail

}  // namespace orx::framework

// Writes the text at `level` with the call's file and line. The text (any expression giving a
// string) is built only when there is a logger and it takes the level; `logger` is a NamedLogger
// or a BLLLogger* (which may be null).
#define ORX_LOG(logger, level, ...)                                                                \
    do {                                                                                           \
        if (::orx::framework::BLLLogger* orx_logger_ = ::orx::framework::detail::LoggerOf(logger); \
            orx_logger_ != nullptr && orx_logger_->IsEnabledFor(level)) {                          \
            orx_logger_->Log((level), (__VA_ARGS__), __FILE__, __LINE__);                          \
        }                                                                                          \
    } while (false)

#define ORX_LOG_DEBUG(logger, ...) ORX_LOG(logger, ::orx::framework::LOG_DEBUG, __VA_ARGS__)
#define ORX_LOG_INFO(logger, ...) ORX_LOG(logger, ::orx::framework::LOG_INFO, __VA_ARGS__)
#define ORX_LOG_WARN(logger, ...) ORX_LOG(logger, ::orx::framework::LOG_WARN, __VA_ARGS__)
#define ORX_LOG_ERROR(logger, ...) ORX_LOG(logger, ::orx::framework::LOG_ERROR, __VA_ARGS__)
