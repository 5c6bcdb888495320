// Whole runs in this process that end on a failed file operation: the
// error lines name the file on the console, in the log and in the error
// report. The failures are injected (platform/faults.h): tests run as root,
// whom no permission stops.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/faults.h"
#include "tests/support/clock_testing.h"
#include "tests/support/run_testing.h"

namespace tovak::runtest {
namespace {

using test::Contains;

test::PktMessage Echo(const std::string& subject) {
  test::PktMessage m;
  m.subject = subject;
  m.text = test::EchoText("TEST", "Body of " + subject, "250/20", "250/20");
  return m;
}

class FileErrorTest : public RunFixture {
 protected:
  void SetUp() override {
    RunFixture::SetUp();
    node_.WriteControl();
    node_.WriteAreas({"TEST 2:250/20 2:250/30"});
  }
  // The lines that name the file, on the console, in the log and in the
  // error report.
  void ExpectNamed(const std::string& file) {
    const std::string line = "File  - " + file;
    EXPECT_TRUE(Contains(node_.console, line + "\n")) << node_.console;
    EXPECT_TRUE(Contains(test::ReadText(node_ / "Tovak.log"), line + "\r\n"));
    const std::string report = test::ReadText(node_ / "TK_ERROR.LOG");
    EXPECT_TRUE(Contains(report, "\r\nAt ")) << report;
    EXPECT_TRUE(Contains(report, "\r\n" + line + "\r\nCurrent Global Settings Are:\r\n")) << report;
  }
  test::InjectedFaults faults_;
};

// The outbound, where the work packets are made when no ARCHIVEPATH is
// given, cannot be written: the error names the work packet.
TEST_F(FileErrorTest, AWriteIntoAReadOnlyOutboundNamesTheFile) {
  node_.Write("TOVAK.CTL", "NODE 2:250/10\r\nMAILPATH " + (node_ / "netmail") + "\r\nFILESPATH " +
                               (node_ / "inbound") + "\r\nOUTBOUNDPATH " + (node_ / "outbound") +
                               "\r\nBBSPATH " + (node_ / "bbs") + "\r\nOMMM\r\n");
  test::WriteBytes(node_ / "inbound/one.pkt", test::PacketBytes(test::PktHeader{}, {Echo("one")}));
  faults_->create_fails_in = node_ / "outbound";
  EXPECT_EQ(node_.Run({"PI", "EI", "EP"}), 1);
  EXPECT_TRUE(Contains(node_.console, "ERROR - Dos Exit Code = 005\n")) << node_.console;
  ExpectNamed(node_ / "outbound/Z_07Q00U.002");  // the work packet for 2:250/30
}

// A packet whose bytes cannot be read (a damaged disk) stays for a later
// run, and the error names it.
TEST_F(FileErrorTest, AnUnreadablePacketNamesTheFile) {
  test::WriteBytes(node_ / "inbound/one.pkt", test::PacketBytes(test::PktHeader{}, {Echo("one")}));
  faults_->read_fails_on = "/one.pkt";
  faults_->fail_error = platform::kDosHardwareFailure;
  EXPECT_EQ(node_.Run({"PI", "EI", "EP"}), 1);
  EXPECT_TRUE(Contains(node_.console, "ERROR - Dos Exit Code = 162\n")) << node_.console;
  ExpectNamed(node_ / "inbound/one.pkt");
  EXPECT_TRUE(test::Exists(node_ / "inbound/one.pkt"));
}

}  // namespace
}  // namespace tovak::runtest
