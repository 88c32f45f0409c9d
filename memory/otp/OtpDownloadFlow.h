#pragma once

#include <cstdint>
#include <functional>
#include <vector>

class CMpFlow_OTP;
class IMemoryFlowContext;
class IOtpHost;

// One of the two sections the OTP download programs: section 0 the small cache code (a code
// block), section 1 the rest of the configuration area (a configuration block).
struct COtpSection {
  enum class State { kAbsent, kCutFailed, kReady };
  State state = State::kAbsent;
  int kind = 0;  // the write request's kind: 1 code, 0 configuration
  std::vector<uint8_t> bytes;
};

// Cuts section 0 or 1 out of the image.
using OtpSectionCut = std::function<COtpSection(int section)>;

// The two ways the OTP download writes its sections, each ending with the restart on the new
// code (with option bit 0). 1 or 0; every failure is posted.
class COtpSectionWriter {
 public:
  COtpSectionWriter(IMemoryFlowContext& flow, IOtpHost& host, CMpFlow_OTP& otp)
      : m_flow(flow), m_host(host), m_otp(otp) {}

  // Stops at the first section that cannot be cut or written.
  int OTP_ForNormalDownload(const OtpSectionCut& cut);
  // Lets a section whose repair was refused (41939) pass on to the next, but passes only when
  // every section there is was written.
  int OTP_ForCorrectDownload(const OtpSectionCut& cut);

 private:
  // Writes one section that was cut (and its number); false stops the download.
  using SectionWrite = std::function<bool(const COtpSection& section, int s)>;
  // Cuts each section there is and hands it to write, in the largest data control; false
  // when a section could not be cut (posted) or write stopped.
  bool WriteSections(const OtpSectionCut& cut, const SectionWrite& write);
  // 1 written; 0 failed, with the write's result code.
  int WriteSection(const COtpSection& section, uint32_t& code);
  int Restart();

  IMemoryFlowContext& m_flow;
  IOtpHost& m_host;
  CMpFlow_OTP& m_otp;
};
