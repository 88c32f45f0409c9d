#include "memory/otp/OtpDownloadFlow.h"

#include "base/StatusOutput.h"
#include "base/Trace.h"
#include "memory/DataControlSize.h"
#include "memory/MemoryFlowContext.h"
#include "memory/otp/MpFlowOtp.h"
#include "memory/otp/OtpCommands.h"
#include "memory/otp/OtpHost.h"

namespace {

// The sections' data in the largest data control the camera takes (the OTP commands move a
// data control's bytes a transfer), back at 8 bytes on every way out, before the restart.
class CLargestDataControl {
 public:
  explicit CLargestDataControl(IOtpCommands& commands) : m_commands(commands) {
    m_large = UseLargestDataControlSize(
        [this](uint16_t size) { return m_commands.ChangeDataControlSize(size); });
  }
  ~CLargestDataControl() {
    if (m_large) m_commands.ChangeDataControlSize(kDefaultDataControlSize);
  }
  CLargestDataControl(const CLargestDataControl&) = delete;
  CLargestDataControl& operator=(const CLargestDataControl&) = delete;

 private:
  IOtpCommands& m_commands;
  bool m_large = false;
};

}  // namespace

int COtpSectionWriter::WriteSection(const COtpSection& section, uint32_t& code) {
  // The write verifies its read-back against the copy buffer.
  m_host.CopyBuffer() = section.bytes;
  ReportStatus(kMsgStatusText, kDownload, 0);
  COtpWriteRequest& request = m_otp.Request();
  request = {section.kind, section.bytes.data(), uint32_t(section.bytes.size())};
  int written = m_otp.OTP_UpdateEx_Cmd2(request.kind, request.data, request.length);
  code = m_otp.ResultCode();
  return written;
}

int COtpSectionWriter::Restart() {
  if (!(m_flow.OptionWord() & kOptionRestartOnNewCode)) return 1;
  ReportStatus(kMsgStatusText, kResetToNewCode, 0);
  if (m_flow.RestartOnNewCode()) return 1;
  DebugTrace("Device ResetToRom Fail\n");
  ReportStatus(kMsgFail, kResetDeviceFail, 0);
  return 0;
}

bool COtpSectionWriter::WriteSections(const OtpSectionCut& cut, const SectionWrite& write) {
  CLargestDataControl large(m_host.OtpCommands());
  for (int s = 0; s < 2; ++s) {
    COtpSection section = cut(s);
    if (section.state == COtpSection::State::kAbsent) continue;
    if (section.state == COtpSection::State::kCutFailed) {
      ReportStatus(kMsgFail, kGetVDCodeFail, 0);
      return false;
    }
    if (!write(section, s)) return false;
  }
  return true;
}

int COtpSectionWriter::OTP_ForNormalDownload(const OtpSectionCut& cut) {
  CTraceScope trace("COTPInfo::OTP_ForNormalDownload");
  int written = 0;
  const bool wrote = WriteSections(cut, [&](const COtpSection& section, int) {
    uint32_t code = 0;
    if (!WriteSection(section, code)) {
      // A refused repair is the one failure the write leaves for its caller to post.
      if (code == kOTPRepairFailPleaseSetOriginalFw) ReportStatus(kMsgFail, code, 0);
      return false;
    }
    ++written;
    return true;
  });
  if (!wrote) return 0;
  // An image with nothing to program is no reason to report a burn.
  if (written == 0) {
    TraceFailure(trace, "Config file corrupted\r\n");
    ReportStatus(kMsgFail, kGetVDCodeFail, 0);
    return 0;
  }
  return Restart();
}

int COtpSectionWriter::OTP_ForCorrectDownload(const OtpSectionCut& cut) {
  CTraceScope trace("COTPInfo::OTP_ForCorrectDownload");
  int written = 0;
  bool refused = false;
  const bool wrote = WriteSections(cut, [&](const COtpSection& section, int s) {
    uint32_t code = 0;
    if (WriteSection(section, code)) {
      ++written;
      return true;
    }
    if (code != kOTPRepairFailPleaseSetOriginalFw) return false;
    DebugTrace("OTP_UpdateEx Section %d Fail\n", s);
    refused = true;
    return true;
  });
  if (!wrote) return 0;
  if (refused || written == 0) {
    m_host.ShowMessage("OTP Repair Fail,Please set original fw under the download tool!!!\n");
    ReportStatus(kMsgFail, kOTPRepairFailPleaseSetOriginalFw, 0);
    return 0;
  }
  return Restart();
}
