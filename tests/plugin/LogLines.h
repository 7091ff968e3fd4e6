#pragma once

// The texts one named logger writes at one level while this object lives; the logger is let
// down to that level meanwhile, and the console stays quiet.

#include <algorithm>
#include <string>
#include <vector>

#include <orx/framework/Logger.h>

namespace plugintest {

class LogLines {
  public:
    LogLines(std::string logger, int level) : m_logger(std::move(logger)), m_level(level) {
        auto* factory = orx::framework::BLLLoggerFactory::GetInstance();
        factory->SetConsoleEnabled(false);
        m_previous = factory->GetLogger(m_logger)->GetLevel();
        factory->SetLevel(m_logger, std::min(level, m_previous));
        m_id = factory->AddListener([this](const orx::framework::LogRecord& r) {
            if (r.logger == m_logger && r.level == m_level)
                lines.push_back(r.text);
        });
    }
    ~LogLines() {
        orx::framework::BLLLoggerFactory::GetInstance()->RemoveListener(m_id);
        orx::framework::BLLLoggerFactory::GetInstance()->SetLevel(m_logger, m_previous);
    }
    std::vector<std::string> lines;

  private:
    std::string m_logger;
    int m_level;
    int m_previous = 0;
    int m_id = 0;
};

}  // namespace plugintest
