// Kernel-side objects and the calls that reach them.
//
// Every call between the normal world, the kernel, platform services and
// applications is a KCall on a KObject. Arguments keep the wire order
// (buffers in, buffers out, objects in, objects out); objects travel as
// shared pointers, so reference counts on the kernel side are plain
// ownership, and an application's own counts are kept by its handle table.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "basalt/types.h"

namespace vesk::kernel {

class App;
class KObject;
using KObjectPtr = std::shared_ptr<KObject>;

struct KArg {
    void *ptr = nullptr;  // buffers
    size_t size = 0;      // rewritten by the callee for output buffers
    KObjectPtr obj;       // objects; null is the empty object
};

struct KCall {
    uint32_t op = 0;
    uint32_t counts = 0;
    std::vector<KArg> args;
    uint32_t kept_mask = 0;  // input objects the callee keeps (bit i: input object i)
    App *caller = nullptr;   // null: the normal world or the kernel itself

    KArg &in_buf(unsigned i) { return args[i]; }
    KArg &out_buf(unsigned i) { return args[VESK_COUNTS_BI(counts) + i]; }
    KArg &in_obj(unsigned i) { return args[VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts) + i]; }
    KArg &out_obj(unsigned i) {
        return args[VESK_COUNTS_BI(counts) + VESK_COUNTS_BO(counts) + VESK_COUNTS_OI(counts) + i];
    }
};

KCall make_call(uint32_t op, uint32_t counts);

class KObject {
public:
    virtual ~KObject() = default;
    virtual int32_t invoke(KCall &call) = 0;
    virtual std::string kind() const = 0;
    // Platform service class behind the object, 0 for other objects.
    virtual uint32_t service_class() const { return 0; }
};

// A buffer argument's bytes, for services that read them.
std::vector<uint8_t> arg_bytes(const KArg &a);

}  // namespace vesk::kernel
