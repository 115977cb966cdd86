#include <nlohmann/json.hpp>
#include <utility>

#include "Base/Json.h"

namespace nimbrel {
namespace {

/// Builds the tree from the parser's events. The parser itself does not recurse; the depth is bounded here, for
/// everything that later walks the tree does.
class TreeBuilder final : public nlohmann::json_sax<nlohmann::json> {
public:
    Json takeRoot() { return std::move(root); }

    bool null() override { return add(nullptr); }
    bool boolean(bool value) override { return add(value); }
    bool number_integer(std::int64_t value) override { return add(value); }
    bool number_unsigned(std::uint64_t value) override {
        return std::in_range<std::int64_t>(value) ? add(static_cast<std::int64_t>(value)) : add(value);
    }
    bool number_float(double value, const std::string&) override { return add(value); }
    bool string(std::string& value) override { return add(std::move(value)); }
    bool binary(binary_t&) override { return false; }

    bool start_object(std::size_t) override { return enter(Json::Object()); }
    bool key(std::string& name) override {
        open.back().key = std::move(name);
        return true;
    }
    bool end_object() override { return leave(); }
    bool start_array(std::size_t) override { return enter(Json::Array()); }
    bool end_array() override { return leave(); }

    // The parser's own message quotes the input, passwords included.
    bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

private:
    struct Container {
        Json::Value content;
        std::string key;
    };

    bool add(Json::Value value) {
        if (open.empty()) {
            root = Json(std::move(value));
        } else if (auto* members = std::get_if<Json::Object>(&open.back().content)) {
            members->insert_or_assign(std::move(open.back().key), Json(std::move(value)));
        } else {
            std::get<Json::Array>(open.back().content).emplace_back(std::move(value));
        }
        return true;
    }

    bool enter(Json::Value container) {
        open.push_back({std::move(container)});
        return open.size() <= Json::maximumDepth;
    }

    bool leave() {
        Json::Value finished = std::move(open.back().content);
        open.pop_back();
        return add(std::move(finished));
    }

    std::vector<Container> open;
    Json root;
};

} // namespace

Json Json::parse(std::string_view text) {
    TreeBuilder builder;
    // The parser takes a NUL for the end of its input and would accept any junk behind it.
    if (text.find('\0') != text.npos || !nlohmann::json::sax_parse(text.begin(), text.end(), &builder)) {
        throw DecodingError(DecodingError::Kind::dataCorrupted, {}, "The given data was not valid JSON.");
    }
    return builder.takeRoot();
}

} // namespace nimbrel
