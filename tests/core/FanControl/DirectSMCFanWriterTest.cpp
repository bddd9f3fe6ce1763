// The application's own fan writer against the simulated SMC: reads always work, writes map
// every answer of the kernel and the SMC to a result.
#include <gtest/gtest.h>

#include "Services/FanControl/DirectSMCFanWriter.h"
#include "platform/sim/SimulatedSMC.h"

using namespace vtl;

namespace {

// Answers key information for one-byte keys and every write with a fixed kernel return.
class RefusingConnection final : public SMCConnection {
  public:
    explicit RefusingConnection(std::int32_t kr) : kr_(kr) {}
    SMCCallResult callStruct(std::uint32_t, const SMCBlock& in) override {
        SMCCallResult r;
        r.kernelReturn = kSMCReturnSuccess;
        r.outputSize = kSMCBlockSize;
        if (in[SMCKeyAccess::kOffsetCommand] == SMCKeyAccess::kCommandKeyInfo) {
            SMCKeyAccess::putU32(r.output, SMCKeyAccess::kOffsetDataSize, 1);
            SMCKeyAccess::putU32(r.output, SMCKeyAccess::kOffsetDataType, SMCKeyAccess::keyCode("ui8 "));
        } else {
            r.kernelReturn = kr_;
        }
        return r;
    }

  private:
    std::int32_t kr_;
};

}  // namespace

TEST(DirectSMCFanWriter, UnprivilegedProcessReadsButCannotWrite) {
    auto smc = sim::SimulatedSMC::makeStandard();
    sim::SimulatedSMCService service(smc, /*privileged=*/false);
    auto writer = DirectSMCFanWriter::make(service);
    ASSERT_TRUE(writer);
    EXPECT_EQ(writer->fanCount(), 2);
    EXPECT_EQ(writer->readRPM("F1Mx"), 6241.0);
    EXPECT_EQ(writer->writeByte("F0Md", 1), FanWriteResult::notPermitted());
    EXPECT_EQ(writer->writeRPM("F0Tg", 2000), FanWriteResult::notPermitted());
    EXPECT_EQ(smc->fan(0).mode, 0);
}

TEST(DirectSMCFanWriter, MapsEveryOutcome) {
    auto smc = sim::SimulatedSMC::makeStandard();
    sim::SimulatedSMCService service(smc);
    auto writer = DirectSMCFanWriter::make(service);
    ASSERT_TRUE(writer);

    EXPECT_EQ(writer->writeByte("F0Md", 1), FanWriteResult::ok());
    EXPECT_EQ(writer->writeRPM("F0Tg", 2000), FanWriteResult::ok());
    EXPECT_EQ(smc->fan(0).mode, 1);
    EXPECT_EQ(smc->fan(0).target, 2000);

    // Unknown key: one key-information call, no write.
    auto calls = smc->callCount();
    EXPECT_EQ(writer->writeByte("F7Md", 1), FanWriteResult::unsupported());
    EXPECT_EQ(writer->writeRPM("F7Tg", 1), FanWriteResult::unsupported());
    EXPECT_EQ(smc->callCount() - calls, 2u);

    smc->setKey("ZZ00", "ui8 ", {}, 0);  // size 0
    EXPECT_EQ(writer->writeByte("ZZ00", 1), FanWriteResult::unsupported());
    smc->setKey("ZZ01", "ui32", {0, 0, 0, 0});  // no encoding for the type
    EXPECT_EQ(writer->writeRPM("ZZ01", 1), FanWriteResult::unsupported());
    smc->setKey("ZZ02", "ui8 ", {0});  // exists, not writable: result byte 0x85
    EXPECT_EQ(writer->writeByte("ZZ02", 1), FanWriteResult::notPermitted());
    ASSERT_EQ(writer->writeByte("F1Md", 0), FanWriteResult::ok());
    smc->removeKey("F1Md");  // information cached, key gone: result byte 0x84
    EXPECT_EQ(writer->writeByte("F1Md", 0), FanWriteResult::unsupported());

    DirectSMCFanWriter refused(std::make_unique<SMCKeyAccess>(std::make_unique<RefusingConnection>(kSMCReturnError)));
    auto r = refused.writeByte("F0Md", 1);
    EXPECT_EQ(r, FanWriteResult::failed(kSMCReturnError));
    EXPECT_EQ(r.text(), "failed(-536870212)");
    EXPECT_EQ(FanWriteResult::failed(kSMCReturnNotPrivileged).text(), "failed(-536870207)");
    EXPECT_NE(FanWriteResult::failed(1), FanWriteResult::failed(2));
    EXPECT_EQ(refused.fanCount(), 0);  // "FNum" unreadable
}
