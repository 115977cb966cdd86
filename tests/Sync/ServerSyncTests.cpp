/*
 * Tests encrypted sync at three levels: the sealed envelope, the recovery code that spells the
 * key, and ServerSyncFiles, which joins a key store to a server. The last runs against in-memory
 * doubles on a manual queue, so a test can swap the stored blob, lock the keys or fail the server
 * between two calls. The file object needs a key and a successful read before it may write; the
 * tests follow that order and then break it.
 */
#include <gmock/gmock.h>

#include "Base/Collections.h"
#include "Sync/Server/ServerSyncFiles.h"
#include "Sync/Server/SyncEnvelope.h"
#include "Sync/Server/SyncRecoveryCode.h"
#include "support/Await.h"
#include "support/Sync/MemorySync.h"
#include "support/Values.h"

namespace nimbrel::test {
namespace {

const SyncKey key = SyncKey::make(asBytes("0123456789abcdefghijklmnopqrstuv")).value();
// Worked out apart from this code: users have such codes on paper.
const std::string code = "60RK-4CSM-6MV3-EE1S-C5H6-6S35-CSKP-GTBA-DDP6-TVKF-E1RQ-4WVM-ENV0-FVSF";
const SyncDocument document{.directList = {1, {1768478400}, "Mac", {}, {"bank.example"}}};

// Four head bytes and 28 zero bytes make 32, just long enough for the envelope to look at the
// version; with 27 it is not sync data, whatever the head says.
Bytes blob(std::string_view head, ByteView rest = Bytes(28)) {
    Bytes bytes(head.begin(), head.end());
    append(bytes, rest);
    return bytes;
}

TEST(SyncEnvelope, OpensOnlyUntouchedAndWithItsKey) {
    Bytes sealed = SyncEnvelope::seal(document, key);
    EXPECT_EQ(SyncEnvelope::open(sealed, key), document);
    EXPECT_NE(SyncEnvelope::seal(document, key), sealed);
    EXPECT_EQ(SyncEnvelope::open(sealed, SyncKey::generate()), tl::unexpected(SyncCryptoError::cannotOpen));
    // A flip in the head can give another error than cannotOpen: bit 1 of byte 3 turns '1' (0x31)
    // into '3', which looks like a newer version. So the loop asks only that opening fails.
    for (std::size_t bit = 0; bit < sealed.size() * 8; ++bit) {
        Bytes flipped = sealed;
        flipped[bit / 8] ^= 1 << bit % 8;
        ASSERT_FALSE(SyncEnvelope::open(flipped, key)) << bit;
    }
}

TEST(SyncEnvelope, TellsForeignNewerAndDamagedDataApart) {
    using enum SyncCryptoError;
    // Seals empty text under the real key. With the envelope's own label it opens but holds no
    // document; with another label it does not open at all.
    auto sealed = [](std::string_view label) { return blob("NSY1", Crypto::seal({}, key.bytes(), asBytes(label))); };
    // Length is checked before the version ("NSY2" with 27 bytes) and the prefix before the digit
    // ("XSY2"). The digits 2 and 9 count as newer, while 0 and a letter are foreign.
    std::pair<Bytes, SyncCryptoError> cases[] = {
        {blob("NSY1", Bytes(27)), notSyncData},
        {blob("NSY2", Bytes(27)), notSyncData},
        {blob("NSY0"), notSyncData},
        {blob("NSYA"), notSyncData},
        {blob("XSY2"), notSyncData},
        {blob("NSY2"), unsupportedVersion},
        {blob("NSY9"), unsupportedVersion},
        {sealed("another label"), cannotOpen},
        {sealed("nimbrel-sync-v1"), unreadableDocument},
    };
    for (const auto& [bytes, error] : cases) {
        EXPECT_EQ(SyncEnvelope::open(bytes, key), tl::unexpected(error)) << hexEncoded(bytes);
    }
}

TEST(SyncRecoveryCode, ForgivesSpellingAndCatchesEveryTypo) {
    using enum SyncRecoveryCodeError;
    EXPECT_EQ(SyncRecoveryCode::encode(key), code);
    // Codes are typed from paper, so decoding must take o for 0 and l for 1, ignore case and skip
    // blanks and line breaks.
    std::string sloppy = Text::replacing(Text::replacing(Text::lowercased(code), "0", "o"), "1", "l");
    EXPECT_EQ(SyncRecoveryCode::decode(Text::replacing(sloppy, "-", " \n")), key);

    std::string symbols = Text::replacing(code, "-", "");
    for (std::size_t place = 0; place < symbols.size(); ++place) {
        for (char symbol : SyncRecoveryCode::alphabet) {
            std::string typo = symbols;
            // exchange puts the typo in and gives back the old symbol; when both are equal there
            // is no typo to catch.
            if (std::exchange(typo[place], symbol) == symbol) continue;
            ASSERT_EQ(SyncRecoveryCode::decode(typo), tl::unexpected(checksum)) << typo;
        }
    }
    for (auto text : {std::string(), code + "0", code.substr(1)}) {
        EXPECT_EQ(SyncRecoveryCode::decode(text), tl::unexpected(wrongLength)) << text;
    }
    // The last of these is the Cyrillic letter that looks like a Latin a. A single symbol is also
    // too short, so badCharacter shows that symbols are checked before the length.
    for (auto text : {"U", "!", "а"}) EXPECT_EQ(SyncRecoveryCode::decode(text), tl::unexpected(badCharacter)) << text;
    EXPECT_FALSE(SyncKey::make(Bytes(31)) || SyncKey::make(Bytes(33)));
}

class ServerSyncFilesTest : public testing::Test {
protected:
    SyncFileState read() { return await(queue, files.read()); }
    ServerSyncSetup prepare() { return await(queue, files.prepare()); }
    ServerSyncSetup accept(const std::string& typed) { return await(queue, files.accept(typed)); }

    std::string write() {
        try {
            await(queue, files.write(document));
            return "written";
        } catch (const SyncServerError& error) {
            return error.what();
        }
    }

    static ServerSyncSetup failed(const std::string& text) { return SyncSetup::Failed{text}; }

    ManualQueue queue;
    std::shared_ptr<MemorySyncServer> server = std::make_shared<MemorySyncServer>();
    std::shared_ptr<MemorySyncKeyStore> keys = std::make_shared<MemorySyncKeyStore>();
    ServerSyncFiles files{server, keys};
};

TEST_F(ServerSyncFilesTest, FirstDeviceMakesTheKeyWritesAndErases) {
    EXPECT_EQ(write(), SyncServerText::noKey());
    auto made = std::get<SyncSetup::Enabled>(prepare()).recoveryCode;
    EXPECT_EQ(SyncRecoveryCode::decode(made.value()), keys->key.value());
    EXPECT_EQ(files.recoveryCode(), made);
    EXPECT_EQ(prepare(), ServerSyncSetup(SyncSetup::Enabled{}));
    // Nothing has been read yet, so the object knows no revision to write over and refuses by
    // itself. The single request so far is the first prepare, asking whether the server holds
    // data.
    EXPECT_EQ(write(), SyncServerText::conflict());
    EXPECT_EQ(server->requests, 1);

    EXPECT_EQ(read(), SyncFileState(SyncState::Missing{}));
    EXPECT_EQ(write(), "written");
    // No read in between: the object goes on from the revision its own write produced.
    EXPECT_EQ(write(), "written");
    EXPECT_EQ(read(), SyncFileState(SyncState::Document{document}));
    await(queue, files.deleteServerData());
    EXPECT_EQ(read(), SyncFileState(SyncState::Erased{}));
    EXPECT_EQ(write(), "written");

    files.forgetKey();
    EXPECT_FALSE(files.hasKey());
    EXPECT_EQ(read(), SyncFileState(SyncState::NeedsKey{}));
}

TEST_F(ServerSyncFilesTest, FurtherDevicesJoinWithTheRightCodeOnly) {
    // prepare sees only that data exists and asks for the code; accept has to open the data, so
    // the newer format shows up there.
    server->blob = {4, blob("NSY2")};
    EXPECT_EQ(prepare(), ServerSyncSetup(SyncSetup::NeedsRecoveryCode{}));
    EXPECT_EQ(accept(code), failed(SyncServerText::unsupportedVersion()));
    server->blob = {4, SyncEnvelope::seal(document, key)};
    EXPECT_EQ(accept("1234"), failed("В коде восстановления должно быть 56 знаков (цифры и латинские буквы)"));
    // This code is well formed, so only trying it on the server's blob can tell that it is wrong.
    EXPECT_EQ(accept(SyncRecoveryCode::encode(SyncKey::generate())), failed(SyncServerText::wrongCode()));
    EXPECT_FALSE(files.hasKey());

    EXPECT_EQ(accept(code), ServerSyncSetup(SyncSetup::Enabled{}));
    EXPECT_EQ(read(), SyncFileState(SyncState::Document{document}));
}

TEST_F(ServerSyncFilesTest, NeverWritesOverWhatItCouldNotRead) {
    using Kind = SyncServerError::Kind;
    keys->key = key;
    std::pair<std::function<void()>, SyncFileState> cases[] = {
        {[&] { server->blob.ciphertext = blob("NSY1"); }, SyncState::WrongKey{}},
        {[&] { server->blob.ciphertext = blob("junk"); }, SyncState::Unreadable{}},
        {[&] { server->blob.ciphertext = blob("NSY2"); }, SyncState::Offline{SyncServerText::unsupportedVersion()}},
        {[&] { keys->locked = true; }, SyncState::Offline{"the key store is locked"}},
        {[&] { server->failure.emplace(Kind::network, "down"); }, SyncState::Offline{"down"}},
        {[&] { server->failure.emplace(Kind::signedOut, "who?"); }, SyncState::SignedOut{}},
    };
    for (const auto& [spoil, state] : cases) {
        server->blob = {4, SyncEnvelope::seal(document, key)};
        // A good read comes first, so the object knows revision 4. A spoiled blob keeps that
        // revision, so the write below would go through unless the failed read made the object
        // forget it.
        read();
        spoil();
        EXPECT_EQ(read(), state);
        // Lift the lock and the outage, or they would hide the conflict that write must report.
        keys->locked = false;
        server->failure.reset();
        EXPECT_EQ(write(), SyncServerText::conflict());
    }
}

TEST_F(ServerSyncFilesTest, SetUpReportsWhatStoodInItsWay) {
    server->failure.emplace(SyncServerError::Kind::signedOut, "who?");
    EXPECT_EQ(prepare(), ServerSyncSetup(SyncSetup::SignedOut{"who?"}));
    EXPECT_EQ(accept(code), ServerSyncSetup(SyncSetup::SignedOut{"who?"}));
    server->failure.reset();
    keys->locked = true;
    EXPECT_EQ(prepare(), failed("the key store is locked"));
    EXPECT_EQ(accept(code), failed("the key store is locked"));
    EXPECT_FALSE(files.hasKey());
}

TEST_F(ServerSyncFilesTest, ASecondSetUpKeepsTheKeyWhoseCodeWasShown) {
    server->gate.close();
    // Both calls wait at the closed gate, so each has started before a key exists. The second must
    // then keep the first one's key: a new one would make the code already shown useless.
    Started first(queue, files.prepare());
    Started second(queue, files.prepare());
    server->gate.open();
    queue.runPending();
    EXPECT_EQ(first.result(), ServerSyncSetup(SyncSetup::Enabled{files.recoveryCode().value()}));
    EXPECT_EQ(second.result(), ServerSyncSetup(SyncSetup::Enabled{}));
}

} // namespace
} // namespace nimbrel::test
