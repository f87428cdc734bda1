#include "services/device/random_service.h"

#include "kernel/kernel.h"

namespace vesk::services {

void RandomSource::script(const std::vector<uint8_t> &bytes) {
    std::lock_guard<std::mutex> lk(m_);
    script_.insert(script_.end(), bytes.begin(), bytes.end());
}

void RandomSource::seed(uint64_t seed) {
    std::lock_guard<std::mutex> lk(m_);
    stream_.emplace(seed);
}

void RandomSource::unseed() {
    std::lock_guard<std::mutex> lk(m_);
    stream_.reset();
}

void RandomSource::fill(kernel::Kernel &k, uint8_t *out, size_t n) {
    std::lock_guard<std::mutex> lk(m_);
    size_t i = 0;
    for (; i < n && !script_.empty(); ++i) {
        out[i] = script_.front();
        script_.pop_front();
    }
    if (i == n) return;
    if (stream_) {
        for (; i < n; ++i) out[i] = static_cast<uint8_t>((*stream_)() >> 56);
        return;
    }
    k.random_fill(out + i, n - i);
}

int32_t RandomService::serve(kernel::KCall &call) {
    if (!is_call(call, 0, VESK_COUNTS(0, 1, 0, 0)) || !buffers_usable(call)) return VESK_INVOKE_ERROR_INVALID;
    kernel::KArg &out = call.out_buf(0);
    source_->fill(kernel_, static_cast<uint8_t *>(out.ptr), out.size);
    return VESK_INVOKE_OK;
}

}  // namespace vesk::services
