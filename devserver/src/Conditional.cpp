/*
 * Decides how a read is answered from its conditional and range headers: in full, in part, as not
 * modified, or refused. PlanRead checks the preconditions first and the range last, and yields a
 * status and a byte window without touching any data. SetReadHeaders then describes that plan in
 * the reply, so it must get the same ResourceState the plan was made from.
 */
#include "Conditional.h"

#include <unistd.h>

#include <cerrno>
#include <limits>

namespace velk::devserver {

namespace {

// Returns a view into the caller's bytes, which must outlive it.
std::string_view Trim(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
    return text;
}

// Entity tags compare without regard to the case of their hex digits (the store answers
// upper-case tags in one dialect and lower-case ones in the other).
bool SameTag(std::string_view a, std::string_view b) {
    // The loop below folds all ASCII letters, not just hex digits, so tags that differ in case
    // alone count as equal.
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
        char x = a[i], y = b[i];
        if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
        if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
        if (x != y) return false;
    }
    return true;
}

// Whether a list of entity tags ("*" or "\"a\", W/\"b\"") names `etag`; `weak` compares
// without the W/ marks (If-None-Match), otherwise a weak tag never matches (If-Match).
bool TagListMatches(std::string_view list, std::string_view etag, bool weak) {
    list = Trim(list);
    // Matches whatever the resource's tag is.
    if (list == "*") return true;
    size_t at = 0;
    while (at < list.size()) {
        size_t comma = list.find(',', at);
        if (comma == std::string_view::npos) comma = list.size();
        std::string_view tag = Trim(list.substr(at, comma - at));
        // Moved on before the weak-tag test, since its continue would otherwise loop on the same
        // tag forever. For the last tag this passes the end and stops the loop.
        at = comma + 1;
        bool isWeak = tag.substr(0, 2) == "W/";
        if (isWeak) {
            if (!weak) continue;
            tag.remove_prefix(2);
        }
        // A client that sent the tag without its quotes still means it.
        if (tag.size() >= 2 && tag.front() == '"' && tag.back() == '"')
            tag = tag.substr(1, tag.size() - 2);
        // The resource's own tag may come with or without quotes; both sides are compared bare.
        std::string_view bare = etag;
        if (bare.size() >= 2 && bare.front() == '"') bare = bare.substr(1, bare.size() - 2);
        if (SameTag(tag, bare)) return true;
    }
    return false;
}

bool ParseNumber(std::string_view text, uint64_t* out) {
    // 19 digits are at most 9999999999999999999, which fits in 64 bits, so the loop cannot
    // overflow. Signs and blanks are rejected, and out is left untouched on failure.
    if (text.empty() || text.size() > 19) return false;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    *out = value;
    return true;
}

}  // namespace

ReadPlan PlanRead(const HttpRequest& request, const ResourceState& resource) {
    ReadPlan plan;
    // Starts as the whole resource; each early return of the unchanged plan below means the range
    // is ignored, not refused.
    plan.length = resource.size;
    auto fail = [&](const char* condition) {
        plan.status = 412;
        plan.condition = condition;
        plan.length = 0;
        return plan;
    };
    auto notModified = [&] {
        plan.status = 304;
        plan.length = 0;
        return plan;
    };
    // Preconditions: a date that does not parse leaves its header out.
    if (request.HasHeader("If-Match")) {
        // When If-Match is present, If-Unmodified-Since is not consulted, even if the tag matched.
        if (!TagListMatches(request.Header("If-Match"), resource.etag, false))
            return fail("If-Match");
    } else if (request.HasHeader("If-Unmodified-Since")) {
        auto since = text::ParseHttpDate(request.Header("If-Unmodified-Since"));
        if (since && resource.modified > *since) return fail("If-Unmodified-Since");
    }
    if (request.HasHeader("If-None-Match")) {
        // Likewise the tag decides alone: if it differs, the body is sent even when
        // If-Modified-Since would have said not modified.
        if (TagListMatches(request.Header("If-None-Match"), resource.etag, true))
            return notModified();
    } else if (request.HasHeader("If-Modified-Since")) {
        auto since = text::ParseHttpDate(request.Header("If-Modified-Since"));
        // An equal time counts as unmodified here, and also passes If-Unmodified-Since above.
        if (since && resource.modified <= *since) return notModified();
    }

    // Range: one range of bytes, unless If-Range names another version.
    if (!request.HasHeader("Range")) return plan;
    // Kept in a named string because the views cut from it below point into its bytes.
    const std::string rangeHeader = request.Header("Range");
    std::string_view range = Trim(rangeHeader);
    if (range.substr(0, 6) != "bytes=") return plan;
    range.remove_prefix(6);
    if (range.find(',') != std::string_view::npos) return plan;  // several ranges: sent whole
    if (request.HasHeader("If-Range")) {
        const std::string ifRange = request.Header("If-Range");
        std::string_view condition = Trim(ifRange);
        bool current = false;
        if (!condition.empty() && (condition.front() == '"' || condition.substr(0, 2) == "W/")) {
            // Parts of two versions must not be joined, so a weak tag does not count as current,
            // and a date must equal the modification time exactly.
            current = condition.front() == '"' && TagListMatches(condition, resource.etag, false);
        } else if (auto when = text::ParseHttpDate(condition)) {
            current = *when == resource.modified;
        }
        if (!current) return plan;
    }
    range = Trim(range);
    size_t dash = range.find('-');
    if (dash == std::string_view::npos) return plan;
    std::string_view firstText = Trim(range.substr(0, dash)),
                     lastText = Trim(range.substr(dash + 1));
    uint64_t first = 0, last = 0;
    if (firstText.empty()) {
        // "-n": the last n bytes.
        if (!ParseNumber(lastText, &last)) return plan;
        // "-0" and any suffix of an empty resource select no bytes, so they cannot be satisfied.
        if (last == 0 || resource.size == 0) {
            plan.status = 416;
            plan.length = 0;
            return plan;
        }
        // With 1000 bytes, "-300" gives first 700 and length 300; "-5000" is capped to the whole
        // resource, still answered with 206.
        plan.first = resource.size - std::min(last, resource.size);
        plan.length = resource.size - plan.first;
        plan.status = 206;
        return plan;
    }
    if (!ParseNumber(firstText, &first)) return plan;
    if (lastText.empty()) {
        // "n-" runs to the end; the maximum is cut to the real size below.
        last = std::numeric_limits<uint64_t>::max();
    } else if (!ParseNumber(lastText, &last) || last < first) {
        return plan;  // not a valid range: ignored
    }
    // Also catches an empty resource, so size - 1 below cannot wrap around.
    if (first >= resource.size) {
        plan.status = 416;
        plan.length = 0;
        return plan;
    }
    plan.first = first;
    // With 1000 bytes, "900-2000" ends at 999, giving length 100.
    plan.length = std::min(last, resource.size - 1) - first + 1;
    plan.status = 206;
    return plan;
}

void SetReadHeaders(HttpResponse& reply, const ReadPlan& plan, const ResourceState& resource) {
    reply.SetHeader("Accept-Ranges", "bytes");
    // The end is inclusive: first 900 and length 100 of 1000 give "bytes 900-999/1000". PlanRead's
    // 206 plans hold at least one byte, so the subtraction cannot wrap.
    if (plan.status == 206)
        reply.SetHeader("Content-Range", "bytes " + std::to_string(plan.first) + "-" +
                                             std::to_string(plan.first + plan.length - 1) + "/" +
                                             std::to_string(resource.size));
    if (plan.status == 416)
        reply.SetHeader("Content-Range", "bytes */" + std::to_string(resource.size));
    // Refusals carry no ETag or Last-Modified; a 304 does, so the client can refresh its cached
    // copy.
    if (plan.status == 412 || plan.status == 416) return;
    reply.SetHeader("ETag", resource.etag);
    reply.SetHeader("Last-Modified", text::FormatHttpDate(resource.modified));
}

}  // namespace velk::devserver
