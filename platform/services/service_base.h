// What every platform service object of the stand-in shares: its class, the
// fault point it consults on each call, and the checks that every argument
// an image sends must pass before a service reads or writes it.
//
// Naming: <Interface>Service is the kernel object of one service class
// (ICrypto -> CryptoService); the state behind it, shared by every object
// of a boot, is named after what it holds (FuseRows, GpioPins, ...).
//
// Fault point of a service: "service:<class>" in decimal, consulted once per
// invocation before anything else. A planned failure is returned as the
// invocation's result and nothing is done; a planned short reply lets the
// service run and then cuts every output buffer to at most that many bytes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "kernel/kobject.h"

namespace vesk::kernel {
class Kernel;
}

namespace vesk::services {

// The largest buffer any service takes from an image.
constexpr size_t kMaxServiceBuffer = 16u << 20;

class PlatformService : public kernel::KObject {
public:
    PlatformService(kernel::Kernel &k, uint32_t class_id, std::string kind)
        : kernel_(k), class_(class_id), kind_(std::move(kind)) {}

    int32_t invoke(kernel::KCall &call) final;
    std::string kind() const override { return kind_; }
    uint32_t service_class() const override { return class_; }

protected:
    // One invocation whose fault plan let it through.
    virtual int32_t serve(kernel::KCall &call) = 0;

    kernel::Kernel &kernel_;

private:
    uint32_t class_;
    std::string kind_;
};

// The operation (low 16 bits) and the exact argument shape.
bool is_call(const kernel::KCall &call, uint32_t op, uint32_t counts);
// A buffer the service may touch: a non-null address unless it is empty, no
// wrap past the end of the address space, no more than kMaxServiceBuffer.
bool usable(const kernel::KArg &a);
// Every buffer of the call is usable.
bool buffers_usable(const kernel::KCall &call);
// A usable buffer of exactly n bytes.
bool exactly(const kernel::KArg &a, size_t n);

uint32_t le32(const uint8_t *p);
uint64_t le64(const uint8_t *p);
void put_le32(uint8_t *p, uint32_t v);
void put_le64(uint8_t *p, uint64_t v);

}  // namespace vesk::services
