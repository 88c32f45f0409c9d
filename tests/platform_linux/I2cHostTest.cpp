/*
 * Runs the Linux I2C host and the MIPI bridge commands above it against an emulated i2c-dev node.
 * An ioctl on the node goes to CI2cDevIoctlHandler, which unpacks the messages and plays them on a
 * simulated bus with a simulated bridge attached. The answer travels back through the same
 * buffers. A node must be added with AddAdapter before a host opens it. The last test covers
 * adapters that are absent or lack plain I2C transfers.
 */
#include <gtest/gtest.h>
#include <linux/i2c-dev.h>
#include <linux/i2c.h>
#include <umockdev.h>

#include <cstddef>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/Clock.h"
#include "platform/linux/LinuxI2cHost.h"
#include "sim/VirtualClock.h"
#include "sim/bridge/SimI2cHost.h"
#include "sim/bridge/SimMipiBridge.h"
#include "tests/platform_linux/UmockdevTestbed.h"
#include "transport/IntelMipiHost.h"

namespace {

// Answers i2c-dev on an emulated /dev/i2c-N with the devices of a simulated I2C bus: each
// I2C_RDWR is a register write (two address bytes) optionally followed by a read.
class CI2cDevIoctlHandler {
 public:
  // `functions` is the capability mask the node reports, which decides whether the host accepts
  // the adapter. The signal keeps a pointer to this object and m_bus is a reference, so the bus
  // must outlive the handler.
  CI2cDevIoctlHandler(II2cHost& bus, unsigned long functions)
      : m_bus(bus), m_functions(functions), m_base(umockdev_ioctl_base_new()) {
    g_signal_connect(m_base, "handle-ioctl", G_CALLBACK(OnIoctl), this);
  }
  ~CI2cDevIoctlHandler() {
    // A handler is a local of its test and dies before TearDown detaches the node. Cutting the
    // signal first keeps a base the testbed may still hold from calling into a dead object.
    g_signal_handlers_disconnect_by_data(m_base, this);
    g_object_unref(m_base);
  }
  UMockdevIoctlBase* Base() { return m_base; }
  // The seven-bit addresses the transfers named. The handler runs on umockdev's thread, whose
  // hand-over to the caller the race detector cannot see, so the list has its own lock.
  std::vector<uint16_t> Addresses() {
    std::lock_guard lock(m_addressesMutex);
    return m_addresses;
  }

 private:
  // A plain C callback, so the handler arrives as the user pointer. Failure is completed as -1
  // plus the errno, as an ioctl reports it, and returning true marks the request as handled.
  static gboolean OnIoctl(UMockdevIoctlBase*, UMockdevIoctlClient* client, gpointer self) {
    auto* handler = static_cast<CI2cDevIoctlHandler*>(self);
    const int err = handler->Handle(client);
    umockdev_ioctl_client_complete(client, err ? -1 : 0, err);
    return true;
  }

  // Returns 0 or an errno. The argument points into the caller's memory, so each pointer has to be
  // resolved before its data can be used, and each resolved block is a reference to be released.
  int Handle(UMockdevIoctlClient* client) {
    UMockdevIoctlData* arg = umockdev_ioctl_client_get_arg(client);
    const unsigned long request = umockdev_ioctl_client_get_request(client);
    GError* error = nullptr;
    if (request == I2C_FUNCS) {
      UMockdevIoctlData* out = umockdev_ioctl_data_resolve(arg, 0, sizeof(unsigned long), &error);
      if (!out) return g_clear_error(&error), EFAULT;
      std::memcpy(out->data, &m_functions, sizeof m_functions);
      g_object_unref(out);
      return 0;
    }
    // ENOTTY is the usual answer of a device to an ioctl it does not know.
    if (request != I2C_RDWR) return ENOTTY;
    UMockdevIoctlData* d = umockdev_ioctl_data_resolve(arg, 0, sizeof(i2c_rdwr_ioctl_data), &error);
    if (!d) return g_clear_error(&error), EFAULT;
    i2c_rdwr_ioctl_data rdwr;
    std::memcpy(&rdwr, d->data, sizeof rdwr);
    // Follows the msgs pointer inside the argument to the array of nmsgs messages.
    UMockdevIoctlData* m = umockdev_ioctl_data_resolve(d, offsetof(i2c_rdwr_ioctl_data, msgs),
                                                       rdwr.nmsgs * sizeof(i2c_msg), &error);
    if (!m) return g_object_unref(d), g_clear_error(&error), EFAULT;
    std::vector<i2c_msg> msgs(rdwr.nmsgs);
    std::memcpy(msgs.data(), m->data, msgs.size() * sizeof(i2c_msg));
    std::vector<UMockdevIoctlData*> bufs;
    for (size_t i = 0; i < msgs.size(); ++i) {
      // One entry per message, null where resolving failed, so that bufs[i] still belongs to
      // msgs[i]. The error is cleared each time because GLib expects an empty one at the next
      // call.
      bufs.push_back(umockdev_ioctl_data_resolve(m, i * sizeof(i2c_msg) + offsetof(i2c_msg, buf),
                                                 msgs[i].len, &error));
      g_clear_error(&error);
    }
    // Stays EINVAL unless the transfer opens with a write long enough to hold the two-byte
    // register address.
    int err = EINVAL;
    if (!msgs.empty() && bufs[0] && msgs[0].len >= 2 && !(msgs[0].flags & I2C_M_RD)) {
      {
        std::lock_guard lock(m_addressesMutex);
        m_addresses.push_back(msgs[0].addr);
      }
      // The simulated bus takes the eight-bit form, so 0x3C becomes 0x78. The register comes high
      // byte first: 0x1D 0x00 is 0x1D00.
      const uint8_t slave = uint8_t(msgs[0].addr << 1);
      const uint16_t reg = uint16_t(bufs[0]->data[0] << 8 | bufs[0]->data[1]);
      // Other shapes, such as three messages or two writes, leave this at 1 and end as ENXIO.
      uint32_t r = 1;
      if (msgs.size() == 1) {
        // The first two bytes are the address, so a message of 6 bytes writes 4.
        r = m_bus.Write(slave, reg, bufs[0]->data + 2, msgs[0].len - 2u);
      } else if (msgs.size() == 2 && bufs[1] && (msgs[1].flags & I2C_M_RD)) {
        r = m_bus.Read(slave, reg, bufs[1]->data, msgs[1].len);
      }
      err = r == 0 ? 0 : ENXIO;  // no acknowledge
    }
    for (UMockdevIoctlData* b : bufs)
      if (b) g_object_unref(b);
    g_object_unref(m);
    g_object_unref(d);
    return err;
  }

  II2cHost& m_bus;
  unsigned long m_functions;
  UMockdevIoctlBase* m_base;
  std::mutex m_addressesMutex;
  std::vector<uint16_t> m_addresses;
};

class I2cHostTest : public testing::Test {
 protected:
  void SetUp() override {
    // A skip here still leads to TearDown, which is why that returns early while m_testbed is
    // null.
    if (!CUmockdevTestbed::Preloaded()) GTEST_SKIP() << "needs libumockdev-preload";
    m_testbed = umockdev_testbed_new();
    bus.Attach(CSimMipiBridge::kSlave, &bridge);
  }
  void TearDown() override {
    if (!m_testbed) return;
    for (const std::string& node : m_nodes)
      umockdev_testbed_detach_ioctl(m_testbed, node.c_str(), nullptr);
    g_object_unref(m_testbed);
  }

  // An adapter at /dev/i2c-<number> answered by `handler`.
  void AddAdapter(int number, CI2cDevIoctlHandler& handler) {
    const std::string name = "i2c-" + std::to_string(number);
    const std::string node = "/dev/" + name;
    GError* error = nullptr;
    ASSERT_TRUE(umockdev_testbed_attach_ioctl(m_testbed, node.c_str(), handler.Base(), &error));
    m_nodes.push_back(node);
    // A umockdev device record: P is the sysfs path, N the node name and E a udev property.
    const std::string description = "P: /devices/platform/i2c_designware.0/" + name + "/i2c-dev/" +
                                    name + "\nN: " + name +
                                    "\nE: SUBSYSTEM=i2c-dev\nE: DEVNAME=" + node + "\n";
    ASSERT_TRUE(umockdev_testbed_add_from_string(m_testbed, description.c_str(), &error))
        << (error ? error->message : "");
  }

  // The bridge's idle polls wait on virtual time.
  CVirtualClock m_clock;
  // Declared after m_clock, so it is destroyed first and the virtual clock outlives its use.
  CScopedClock m_scopedClock{m_clock};
  CSimMipiBridge bridge;
  CSimI2cHost bus;
  UMockdevTestbed* m_testbed = nullptr;
  std::vector<std::string> m_nodes;
};

TEST_F(I2cHostTest, RegisterTransfersReachTheBridgeThroughI2cDev) {
  CI2cDevIoctlHandler handler(bus, I2C_FUNC_I2C | I2C_FUNC_SMBUS_EMUL);
  AddAdapter(3, handler);
  std::string whyNot;
  auto host = CLinuxI2cHost::Open("/dev/i2c-3", &whyNot);
  ASSERT_NE(host, nullptr) << whyNot;

  // A memory write through the first mailbox, then its result: the bridge's slave 0x78
  // is the seven-bit address 0x3C on the wire.
  const uint8_t cmd[4] = {0x80, 2, 0xFE, 0x21};
  EXPECT_EQ(host->Write(0x78, 0x1D00, cmd, 4), 0u);
  uint8_t status = 0xFF;
  // Bit 0 of the status means still busy. The start value 0xFF forces a first read, and four reads
  // are the limit.
  for (int i = 0; i < 4 && (status & 1); ++i) EXPECT_EQ(host->Read(0x78, 0x0200, &status, 1), 0u);
  EXPECT_EQ(status, 0);
  // Zeroed, so the 0xFF bytes expected below can only come from the read.
  uint8_t id[2] = {};
  EXPECT_EQ(host->Read(0x78, 0x9D04, id, 2), 0u);
  EXPECT_EQ(id[0], 0xFF);
  EXPECT_EQ(id[1], 0xFF);
  EXPECT_EQ(handler.Addresses().front(), 0x3C);
  // A slave nobody answers for.
  EXPECT_NE(host->Read(0x50, 0x0000, id, 1), 0u);
}

TEST_F(I2cHostTest, TheBridgeCommandsRunOverTheHostsOwnController) {
  CI2cDevIoctlHandler handler(bus, I2C_FUNC_I2C);
  AddAdapter(5, handler);
  CIntelMipiHost mipi(CreateI2cHostOpener(5));
  ASSERT_EQ(mipi.Start(), 1);
  // Set directly in the simulated bridge, so the value read next must have crossed the bus.
  bridge.SetSensorRegister(0x300A, 0x5647);
  uint16_t value = 0;
  EXPECT_EQ(mipi.I2CRead(2, 0x300A, &value), 0u);
  EXPECT_EQ(value, 0x5647);
  // A write of more than one piece: the command and 200 data bytes.
  std::vector<uint8_t> data(200);
  for (size_t i = 0; i < data.size(); ++i) data[i] = uint8_t(i);
  EXPECT_EQ(mipi.WriteMem(0x2000, uint32_t(data.size()), data.data(), nullptr, nullptr), 0u);
  // Byte i holds i, so the last of the 200 bytes, at 0x20C7, must be 199.
  EXPECT_EQ(bridge.Memory(0x2000 + 199), 199);
  // The sensor read and the memory write: however many pieces the data took, the bridge sees one
  // command for it.
  EXPECT_EQ(bridge.Commands().size(), 2u);
}

// Adapter 6 exists but offers only SMBus byte transfers, and adapter 9 has no node at all.
TEST_F(I2cHostTest, AMissingOrUnfitAdapterMakesTheHostsStartFail) {
  CI2cDevIoctlHandler smbusOnly(bus, I2C_FUNC_SMBUS_BYTE_DATA);
  AddAdapter(6, smbusOnly);
  std::string whyNot;
  EXPECT_EQ(CLinuxI2cHost::Open("/dev/i2c-6", &whyNot), nullptr);
  EXPECT_NE(whyNot.find("not a plain I2C adapter"), std::string::npos);
  EXPECT_EQ(CLinuxI2cHost::Open("/dev/i2c-9", &whyNot), nullptr);

  struct Case {
    I2cHostOpener opener;
    int started;
  } cases[] = {
      {CreateI2cHostOpener(9), 0}, {CreateI2cHostOpener(6), 0}, {CreateI2cHostOpener(-1), 0}};
  for (Case& c : cases) {
    CIntelMipiHost mipi(c.opener);
    // The opener may be created for a bad number, even -1; the failure shows only in Start.
    // Commands after a failed start return an error as well.
    EXPECT_EQ(mipi.Start(), c.started);
    uint8_t b = 0;
    EXPECT_EQ(mipi.I2CLongRead(0x78, 0x0200, 1, &b, nullptr, nullptr), 1u);
  }
}

}  // namespace
