/*
 * Picks the log destination once, when the sink is made: the systemd journal if support is
 * compiled in and its socket exists, otherwise a StderrLogSink.
 */
#include "platform/linux/journal_log_sink.h"

#include <sys/stat.h>

#ifdef PARLUNE_HAVE_JOURNAL
#include <syslog.h>
#include <systemd/sd-journal.h>
#endif

namespace parlune {

namespace {

#ifdef PARLUNE_HAVE_JOURNAL
class JournalLogSink : public LogSink {
 public:
  void write(const LogRecord& record) override {
    // Any level other than error and info is logged as a notice.
    int priority = record.level == LogLevel::error ? LOG_ERR : record.level == LogLevel::info ? LOG_INFO : LOG_NOTICE;
    // The list must end with a null pointer, and each text fills its own "%s", so percent signs
    // stay literal.
    sd_journal_send("MESSAGE=%s", record.message.c_str(), "PRIORITY=%d", priority, "PARLUNE_SUBSYSTEM=%s",
                    record.subsystem.c_str(), "PARLUNE_CATEGORY=%s", record.category.c_str(), "SYSLOG_IDENTIFIER=%s",
                    record.subsystem.c_str(), nullptr);
  }
};
#endif

}  // namespace

std::shared_ptr<LogSink> makeSystemLogSink() {
#ifdef PARLUNE_HAVE_JOURNAL
  struct stat st {};
  if (stat("/run/systemd/journal/socket", &st) == 0 && S_ISSOCK(st.st_mode)) return std::make_shared<JournalLogSink>();
#endif
  return std::make_shared<StderrLogSink>();
}

}  // namespace parlune
