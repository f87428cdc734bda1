#include "objstore_setup.h"

#include <fstream>
#include <iterator>

#include "objstore_probe_ids.h"
#include "vesk/objstore.h"

namespace vesk::fuzz {

namespace fs = std::filesystem;
using namespace objstore_probe;

namespace {

constexpr size_t kMacEnd = 32;  // the index and the meta block carry their HMAC in bytes 0-31
constexpr uint32_t kFlags = TEE_DATA_FLAG_ACCESS_READ | TEE_DATA_FLAG_ACCESS_WRITE | TEE_DATA_FLAG_ACCESS_WRITE_META;
const std::string kApp = "objstore_probe";
const std::string kFirst = "first object", kSecond = "second";

Bytes slurp(const fs::path &p) {
    std::ifstream in(p, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

Bytes text(const std::string &s) { return Bytes(s.begin(), s.end()); }

// The application's folder and the version table's partition.
std::vector<fs::path> roots(const Store &s) { return {s.files->dir(), s.sector0.parent_path()}; }

void snapshot(Store &s) {
    s.pristine.clear();
    for (const fs::path &root : roots(s))
        for (const auto &e : fs::directory_iterator(root))
            if (e.is_regular_file()) s.pristine[e.path()] = slurp(e.path());
}

}  // namespace

void spill(const fs::path &p, const Bytes &b) {
    std::ofstream out(p, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char *>(b.data()), static_cast<std::streamsize>(b.size()));
}

Reply store_call(FuzzDevice &dev, uint32_t cmd, std::initializer_list<uint32_t> words, const Bytes &bytes,
                 size_t response) {
    Bytes req;
    put32(req, 0, cmd);
    for (uint32_t w : words) put32(req, req.size(), w);
    req.insert(req.end(), bytes.begin(), bytes.end());
    const Reply r = dev.send(req, response);
    if (r.invoke_result != 0) dev.die("invoke result " + std::to_string(r.invoke_result));
    return r;
}

uint32_t store_open(FuzzDevice &dev, bool first) {
    const std::string &id = first ? kFirst : kSecond;
    const Reply r = store_call(dev, kOpen, {TEE_STORAGE_PRIVATE, kFlags, static_cast<uint32_t>(id.size())}, text(id));
    return r.u32(0) == 0 ? r.u32(4) : 0;
}

void restore(Store &s) {
    for (const fs::path &root : roots(s))
        for (const auto &e : fs::directory_iterator(root))
            if (e.is_regular_file() && !s.pristine.count(e.path())) fs::remove(e.path());
    for (const auto &[path, bytes] : s.pristine) spill(path, bytes);
}

void authenticate(const test::StoredFiles &f, Bytes &b, size_t size) {
    if (b.size() < size) return;
    const Bytes mac = f.hmac(b.data() + kMacEnd, size - kMacEnd);
    std::copy(mac.begin(), mac.end(), b.begin());
}

Store &store() {
    static Store *s = [] {
        auto *x = new Store;
        x->dev = std::make_unique<FuzzDevice>(OBJSTORE_PROBE_IMAGE);
        FuzzDevice &dev = *x->dev;
        for (const std::string &id : {kFirst, kSecond}) {
            Bytes body = text(id);
            body.resize(body.size() + 300, 0x3C);
            const Reply r = store_call(dev, kCreate, {TEE_STORAGE_PRIVATE, kFlags, static_cast<uint32_t>(id.size()), 300, 0},
                                       body);
            if (r.u32(0) != 0) dev.die("the set-up could not create " + id);
            store_call(dev, kClose, {r.u32(4)});
        }
        x->files = std::make_unique<test::StoredFiles>(dev.state_dir(), kApp);
        x->index = x->files->dir() / kApp;
        x->sector0 = x->files->rpmb_sector0();
        const test::StoredState st = x->files->read();
        const auto first = st.objects.find(kFirst);
        if (first == st.objects.end()) dev.die("the set-up's objects are not stored");
        x->first_data = x->files->dir() / first->second.file_name;
        snapshot(*x);
        return x;
    }();
    return *s;
}

}  // namespace vesk::fuzz
