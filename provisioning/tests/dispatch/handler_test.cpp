// The command handler: buffers shorter than a command's layout, ids outside
// the table, the version and the replay-protection flag, and the logs.
#include "kest_commands.h"
#include "kest_fixture.h"
#include "testing/bytes.h"

namespace vesk::test {
namespace {

struct Layout {
    uint32_t id;
    size_t request, response;
};

// Every command with the sizes its layout fixes (an import with 16 key bytes).
const Layout kLayouts[] = {
    {TZ_KEST_CMD_FUSE_READ, 0x8, 0xc},        {TZ_KEST_CMD_FUSE_WRITE, 0xc, 0x8},
    {TZ_KEST_CMD_FUSE_LOCK, 0x4, 0x8},        {TZ_KEST_CMD_HASH_INIT, 0x8, 0x8},
    {TZ_KEST_CMD_HASH_UPDATE, 0xc, 0x8},      {TZ_KEST_CMD_HASH_FINAL, 0x8, 0x28},
    {TZ_KEST_CMD_BLOW_FUSES, 0x4, 0x8},       {TZ_KEST_CMD_GET_DEVICE_ID, 0x4, 0x18},
    {TZ_KEST_CMD_GET_VERSION, 0x4, 0xc},      {TZ_KEST_CMD_SST_LOCK, 0x4, 0x8},
    {TZ_KEST_CMD_AES, 0x80c, 0x808},          {TZ_KEST_CMD_SST_UNLOCK, 0x4, 0x8},
    {TZ_KEST_CMD_SET_RPMB, 0x4, 0x8},         {TZ_KEST_CMD_GET_RANDOM, 0x8, 0x808},
    {TZ_KEST_CMD_GET_INFO, 0x8, 0x8},         {TZ_KEST_CMD_IMPORT_KEY, 0x20, 0x8},
    {TZ_KEST_CMD_EXPORT_KEY, 0x8, 0x80c},     {TZ_KEST_CMD_CREATE_KEY, 0x10, 0x8},
    {TZ_KEST_CMD_DELETE_KEY, 0x8, 0x8},       {TZ_KEST_CMD_SYM_INIT, 0x5c, 0x8},
    {TZ_KEST_CMD_SYM_UPDATE, 0x810, 0x80c},   {TZ_KEST_CMD_SYM_END, 0x8, 0x8},
    {TZ_KEST_CMD_HMAC_INIT, 0xc, 0x8},        {TZ_KEST_CMD_HMAC_UPDATE, 0x810, 0x8},
    {TZ_KEST_CMD_HMAC_END, 0x8, 0x80c},       {TZ_KEST_CMD_RSA_ENCRYPT, 0x2c, 0x10c},
    {TZ_KEST_CMD_RSA_DECRYPT, 0x118, 0x101},  {TZ_KEST_CMD_RSA_ENCRYPT_LONG, 0x10d, 0x10c},
    {TZ_KEST_CMD_PINX_SET, 0x4, 0x8},         {TZ_KEST_CMD_PINX_UNSET, 0x4, 0x8},
};

// A request of the command's layout whose fields make it do something: an
// import of 16 bytes, lengths of 16 where a command takes data.
Bytes full_request(const Layout &l) {
    Bytes req(l.request, 0);
    put32(req, 0, l.id);
    if (l.id == TZ_KEST_CMD_IMPORT_KEY) put32(req, KEST_REQ_IMPORT_LENGTH, 16);
    if (l.id == TZ_KEST_CMD_GET_RANDOM || l.id == TZ_KEST_CMD_FUSE_READ) put32(req, 4, 2);
    return req;
}

bool untouched(const Bytes &rsp) {
    for (uint8_t b : rsp)
        if (b != kest::kResponseFill) return false;
    return true;
}

class Handler : public KestTest {};

TEST_F(Handler, EveryCommandOneByteShortOfItsLayoutWritesNothing) {
    for (const Layout &l : kLayouts) {
        SCOPED_TRACE("command " + std::to_string(l.id));
        const Bytes req = full_request(l);
        Raw r = send(Bytes(req.begin(), req.end() - 1), l.response);
        EXPECT_EQ(r.invoke_result, 0);
        EXPECT_TRUE(untouched(r.bytes)) << "a request one byte short";
        r = send(req, l.response - 1);
        EXPECT_TRUE(untouched(r.bytes)) << "a response one byte short";
        EXPECT_TRUE(logged("needs")) << "the refusal is logged";
        k->clear_logs();
        // The whole layout is answered: some byte after the first word is written.
        r = send(req, l.response);
        EXPECT_FALSE(untouched(Bytes(r.bytes.begin() + 4, r.bytes.end())));
        EXPECT_EQ(get32(r.bytes, 0), 0xa5a5a5a5u) << "the first word is never written";
        reload();
    }
}

TEST_F(Handler, AnImportWhoseKeyBytesRunPastTheRequestWritesNothing) {
    Bytes req(0x10 + 15, 0);
    put32(req, 0, TZ_KEST_CMD_IMPORT_KEY);
    put32(req, KEST_REQ_IMPORT_FLAGS, kest::kExportable);
    put32(req, KEST_REQ_IMPORT_LENGTH, 16);
    EXPECT_TRUE(untouched(send(req, 8).bytes));
    Bytes key;
    EXPECT_EQ(kest().export_key(0, &key), 4u) << "nothing was stored";
    // A length past the limit is the import's own refusal, whatever the buffer.
    put32(req, KEST_REQ_IMPORT_LENGTH, 2001);
    EXPECT_EQ(get32(send(req, 8).bytes, 4), 5u);
}

TEST_F(Handler, IdsOutsideTheTableAndRequestsWithoutAnIdWriteNothing) {
    for (uint32_t id : {0u, 8u, 9u, 13u, 15u, 16u, 18u, 100u, 118u, 0x7E000000u - 1, 0xffffffffu}) {
        Bytes req(0x810, 0);
        put32(req, 0, id);
        EXPECT_TRUE(untouched(send(req, 0x80c).bytes)) << id;
    }
    EXPECT_TRUE(untouched(send(Bytes{1, 0, 0}, 16).bytes));
}

TEST_F(Handler, VersionRpmbAndTheirLogs) {
    uint32_t v = 0;
    EXPECT_EQ(kest().version(&v), 0u);
    EXPECT_EQ(v, 40000u);
    EXPECT_EQ(kest().set_rpmb(), 0u);
    EXPECT_EQ(kest().lock(), 0u);
    const auto l = logs();
    auto has = [&](const std::string &t) { return std::find(l.begin(), l.end(), t) != l.end(); };
    EXPECT_TRUE(has("<1>kest: \"tz_app_cmd_handler: cmdreq 11\""));
    EXPECT_TRUE(has("<1>kest: \"tz_app_cmd_handler: vesk_version 40000\""));
    EXPECT_TRUE(has("<1>kest: \"tz_app_cmd_handler: g_rpmb 1\"")) << "logged by 19 and again by the lock";
    EXPECT_TRUE(has("<1>kest: \"TZ_KEST_CMD_SST_LOCK ret 0 g_nek_sst_lock 1 g_nek_sst_state 4c4b5354 "
                    "LOCKED_STATUS 4c4b5354\""));
    EXPECT_TRUE(has("<1>kest: \"PINX_SET ret 0\""));
}

}  // namespace
}  // namespace vesk::test
