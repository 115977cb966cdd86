/*
 * Checks a bundle against its own signed manifest in one walk of its tree. The walk keeps the text
 * of the manifest and its signature and hashes the other files chunk by chunk. The signature is
 * checked first, then a manifest rebuilt from the hashes is compared with the signed one. The sums
 * that pass stay in the object, and an open file can later be hashed and compared with them.
 */
#include "Helper/SignedBundle.h"

#include <fmt/format.h>
#include <sodium/crypto_hash_sha256.h>

#include "Base/Collections.h"
#include "Base/Crypto.h"
#include "Helper/BundleTree.h"
#include "Helper/FileAccess.h"

namespace nimbrel {
namespace {

constexpr std::string_view manifestPath = "Contents/Manifest";
constexpr std::string_view signaturePath = "Contents/Manifest.sig";
/// So that nothing else that the same key has signed can pass for a manifest.
constexpr std::string_view manifestTitle = "# Nimbrel bundle manifest\n";
// The size is tested before a chunk is added, so the text can pass this by part of a chunk; what
// follows is dropped.
constexpr std::size_t maxManifestBytes = 4 << 20;

class RunningSum {
public:
    RunningSum() { crypto_hash_sha256_init(&state); }

    void add(std::string_view chunk) { crypto_hash_sha256_update(&state, asBytes(chunk).data(), chunk.size()); }

    // Call once, after the last chunk: finalizing uses up the state.
    std::string finish() {
        Crypto::SHA256Digest digest;
        crypto_hash_sha256_final(&state, digest.data());
        return hexEncoded(digest);
    }

private:
    crypto_hash_sha256_state state;
};

struct Contents {
    std::string manifest;
    std::string signature;
    std::map<std::string, RunningSum> files;
};

Contents readContents(const std::string& bundle) {
    Contents contents;
    auto keepIn = [](std::string& text) {
        return [&text](std::string_view chunk) {
            if (text.size() < maxManifestBytes) text += chunk;
        };
    };
    BundleTree::walk(bundle, {.file = [&](const std::string& path) -> BundleTree::Reader {
                         if (path == manifestPath) return keepIn(contents.manifest);
                         if (path == signaturePath) return keepIn(contents.signature);
                         // In a manifest, such a name could stand for two lines and hide a missing file.
                         if (contains(path, '\n')) throw BundleTree::IrregularEntry(path);
                         // The entry is made even if no chunk follows, so an empty file is listed
                         // too. References into a std::map stay valid while later files are added.
                         return [&sum = contents.files[path]](std::string_view chunk) { sum.add(chunk); };
                     }});
    return contents;
}

} // namespace

tl::expected<SignedBundle, SignedBundle::Fault> SignedBundle::verify(const std::string& path, ByteView publicKey) try {
    Contents contents = readContents(path);
    // An empty file counts the same as a missing one.
    if (contents.manifest.empty() || contents.signature.empty()) return tl::unexpected(Fault::notSigned);
    if (!Crypto::isValidSignature(asBytes(contents.signature), asBytes(contents.manifest), publicKey)) {
        return tl::unexpected(Fault::wrongSignature);
    }
    // The manifest is never parsed: it must be, byte for byte, the one that these files would get.
    Sums sums;
    std::string expected(manifestTitle);
    // The map gives the names in byte order, so "a/z" comes before "b", and the signed manifest
    // must list them in that order too.
    for (auto& [name, sum] : contents.files) expected += fmt::format("{}  {}\n", sums[name] = sum.finish(), name);
    if (contents.manifest != expected) return tl::unexpected(Fault::filesDiffer);
    return SignedBundle(std::move(sums));
} catch (const std::runtime_error&) {
    return tl::unexpected(Fault::unreadable);
}

bool SignedBundle::vouchesFor(const std::string& relativePath, int descriptor) const try {
    // The manifest and its signature have no sums of their own, so they are refused here like any
    // unknown path.
    const std::string* listed = valueAt(sums, relativePath);
    if (!listed) return false;
    RunningSum sum;
    forEachChunk(descriptor, [&](std::string_view chunk) { sum.add(chunk); });
    return sum.finish() == *listed;
} catch (const std::system_error&) {
    return false;
}

} // namespace nimbrel
