/*
 * Keeps shape coefficients by id and turns them into named blendshape weights. Coefficients come
 * in from text, lists or maps and end in SetShapeParamFromID, which also builds the two names of a
 * new id. GetBlendshapeWeights scales them by the spread table through RawWeight and expresses the
 * sign by the choice of name. Ids start at 0 while the numbers in names start at 1; shpID2shpName
 * and shpName2shpID convert between them.
 */
#include "velk/sdk/assets/ShapeLoader.h"

#include <algorithm>
#include <charconv>
#include <cmath>

#include "TextUtil.h"
#include "velk/core/Resources.h"
#include "velk/shape_model/Eigenvalues.h"

namespace VelkSDK {

namespace {
constexpr size_t kMaxTextBytes = 16u << 20;

// Decimal text of an integer (std::to_chars; std::to_string trips a false -Wrestrict of g++ 12
// at -O3 when inlined into string concatenation).
std::string IntText(int64_t value) {
    // The longest int64_t, -9223372036854775808, needs 20 characters. to_chars adds no terminator,
    // so the string is built from the end pointer.
    char buf[24];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, value);
    return ec == std::errc() ? std::string(buf, end) : std::string();
}

std::string ReplaceAll(std::string s, std::string_view what) {
    // An empty pattern matches at once and erases nothing, so the loop would not end.
    if (what.empty()) return s;
    size_t pos = 0;
    while ((pos = s.find(what, pos)) != std::string::npos) s.erase(pos, what.size());
    return s;
}

AssetStatus ReadText(const std::string& path, std::string& out) {
    if (!velk::ReadFile(path, out, kMaxTextBytes))
        return AssetStatus::Fail(AssetErrorCode::ReadFailed, "cannot read " + path);
    return AssetStatus::Ok();
}
}  // namespace

void ShapeCoefficientInfo::SetBlendshapeName(std::string bsName, bool isPositive) {
    (isPositive ? _posName : _negName) = std::move(bsName);
}

std::pair<std::string, float> ShapeCoefficientInfo::GetCurrBlendshapePair() const {
    // A value of -0.5 gives the negative name with 0.5, so the weight carries no sign. Zero falls
    // to the negative name.
    return _value > 0 ? std::make_pair(_posName, _value) : std::make_pair(_negName, -_value);
}

std::pair<std::string, float> ShapeCoefficientInfo::GetUnusedBlendshapePair() const {
    // Weight 0 lets a caller clear the shape of the other sign, which may still be set from an
    // earlier value.
    return {GetUnusedBlendshapeName(), 0.0f};
}

ShapeLoader::ShapeLoader(std::string eigenFilepath, std::string posPrefix, std::string negPrefix,
                         int fixDigit)
    : _bsPosPrefix(std::move(posPrefix)),
      _bsNegPrefix(std::move(negPrefix)),
      _digits(std::clamp(fixDigit, 0, 32)),
      _eigenFilepath(std::move(eigenFilepath)) {
    const auto& table = velk::shape_model::Eigenvalues();
    // A copy of the shared table, so values added later stay in this loader.
    _eigenParamList.assign(table.begin(), table.end());
    std::string format(1, 'D');
    format += IntText(fixDigit);
    _bsLeadingZero = std::move(format);
}

AssetStatus ShapeLoader::UpdateEigenvaluesFromFile(const std::string& eigenFilepath) {
    std::string text;
    if (auto s = ReadText(eigenFilepath, text); !s) return s;
    return UpdateEigenvaluesFromText(text);
}

AssetStatus ShapeLoader::UpdateEigenvaluesFromText(std::string_view text) {
    int lineNo = 0;
    for (std::string_view line : text::Lines(text)) {
        ++lineNo;
        line = text::Trim(line);
        // Blank lines take no index here, unlike in shape files: the numbers are appended one
        // after another behind the entries already held.
        if (line.empty()) continue;
        auto v = text::ParseFloat(line);
        if (!v)
            return AssetStatus::Fail(AssetErrorCode::BadNumber,
                                     "not a number: \"" + std::string(line.substr(0, 40)) + "\"",
                                     lineNo);
        // RawWeight divides by this value, so zero must not enter the table.
        if (*v <= 0)
            return AssetStatus::Fail(AssetErrorCode::BadNumber, "a spread must be positive",
                                     lineNo);
        _eigenParamList.push_back(*v);
    }
    return AssetStatus::Ok();
}

AssetStatus ShapeLoader::UpdateShapeParamsFromFile(const std::string& shapeFilepath) {
    std::string text;
    if (auto s = ReadText(shapeFilepath, text); !s) return s;
    return UpdateShapeParamsFromText(text);
}

AssetStatus ShapeLoader::UpdateShapeParamsFromText(std::string_view text) {
    std::vector<std::string> lines;
    for (std::string_view line : text::Lines(text)) lines.emplace_back(line);
    return UpdateShapeParamsFromLines(lines);
}

AssetStatus ShapeLoader::UpdateShapeParamsFromLines(const std::vector<std::string>& lines) {
    for (size_t i = 0; i < lines.size(); ++i) {
        std::string_view line = text::Trim(lines[i]);
        // The line's position is the coefficient's id, so a blank line leaves a gap: "0.5", "",
        // "-1" sets ids 0 and 2.
        if (line.empty()) continue;
        if (i > static_cast<size_t>(INT32_MAX))
            return AssetStatus::Fail(AssetErrorCode::TooLarge, "too many lines",
                                     static_cast<int>(INT32_MAX));
        auto v = text::ParseFloat(line);
        if (!v)
            return AssetStatus::Fail(AssetErrorCode::BadNumber,
                                     "not a number: \"" + std::string(line.substr(0, 40)) + "\"",
                                     static_cast<int>(i + 1));
        // Ids set before a bad line keep their new values, and ids the text does not reach keep
        // their old ones.
        SetShapeParamFromID(static_cast<int32_t>(i), *v, true);
    }
    return AssetStatus::Ok();
}

void ShapeLoader::UpdateShapeParamsFromList(const std::vector<float>& shapeList, bool isAddKey) {
    for (size_t i = 0; i < shapeList.size() && i <= static_cast<size_t>(INT32_MAX); ++i)
        SetShapeParamFromID(static_cast<int32_t>(i), shapeList[i], isAddKey);
}

void ShapeLoader::UpdateShapeParamsFromDict(const std::map<int32_t, float>& shapeDict,
                                            bool isAddKey) {
    for (const auto& [id, value] : shapeDict) SetShapeParamFromID(id, value, isAddKey);
}

void ShapeLoader::ResetShapeParams() {
    // The entries stay and only their values become 0, so later updates with isAddKey false still
    // find them.
    for (auto& [id, info] : _shapeCoefficientInfoDict) info.SetValue(0);
}

void ShapeLoader::SetShapeParamFromID(int32_t shpID, float shpValue, bool isAddKey) {
    auto it = _shapeCoefficientInfoDict.find(shpID);
    if (it != _shapeCoefficientInfoDict.end()) {
        it->second.SetValue(shpValue);
    } else if (isAddKey) {
        // The names are built once, when the id first appears; later calls change only the value.
        _shapeCoefficientInfoDict.emplace(
            shpID, ShapeCoefficientInfo(shpID2shpName(shpID, true), shpID2shpName(shpID, false),
                                        shpValue));
    }
}

void ShapeLoader::SetShapeParamFromName(std::string_view shpName, float shpValue, bool isAddKey) {
    // Both names of a component lead to the same id, and the value is stored with the sign it was
    // passed, whichever name is used.
    SetShapeParamFromID(shpName2shpID(shpName), shpValue, isAddKey);
}

float ShapeLoader::GetShapeParamValue(int32_t shpID) const {
    auto it = _shapeCoefficientInfoDict.find(shpID);
    return it == _shapeCoefficientInfoDict.end() ? 0.0f : it->second.Value();
}

float ShapeLoader::GetShapeParamValue(std::string_view shpName) const {
    return GetShapeParamValue(shpName2shpID(shpName));
}

float ShapeLoader::RawWeight(size_t k, float c) const {
    // k must be below the table size; GetBlendshapeWeights checks that before calling. With c 0.5,
    // multiplier 1, spread 2 and sigma factor 5 the result is 50 / 10 = 5; larger results stop at
    // 100 on either side.
    const float e = _eigenParamList[k];
    return std::clamp(c * 100.0f * _blenshapeMultiplier / (e * static_cast<float>(_sigmaFactor)),
                      -100.0f, 100.0f);
}

std::map<std::string, float> ShapeLoader::GetBlendshapeWeights(int bsNum) const {
    size_t held = _shapeCoefficientInfoDict.size();
    size_t n = (bsNum < 0 || static_cast<size_t>(bsNum) > held) ? held : static_cast<size_t>(bsNum);
    // The n lowest held components, each at its own index: a gap in the indices (an empty line
    // in shape.param) leaves that component out and moves no coefficient to another index.
    // Negative indices and components beyond the spread table have no weight to give.
    std::map<std::string, float> result;
    size_t taken = 0;
    for (auto it = _shapeCoefficientInfoDict.begin();
         it != _shapeCoefficientInfoDict.end() && taken < n; ++it, ++taken) {
        // A skipped entry still counts as taken: with ids -1, 0, 1 and bsNum 2, only id 0 gets a
        // weight.
        if (it->first < 0 || static_cast<size_t>(it->first) >= _eigenParamList.size()) continue;
        const ShapeCoefficientInfo& info = it->second;
        // The name already tells the sign, so the weight itself is made positive.
        result[info.GetCurrBlendshapeName()] =
            std::fabs(RawWeight(static_cast<size_t>(it->first), info.Value()));
        result[info.GetUnusedBlendshapeName()] = 0.0f;
    }
    return result;
}

int32_t ShapeLoader::shpName2shpID(std::string_view shpName) const {
    std::string name(shpName);
    std::string rest;
    // An empty prefix is passed over because it would be found in any name. The positive prefix is
    // tried first, so the negative one must not contain it.
    if (!_bsPosPrefix.empty() && name.find(_bsPosPrefix) != std::string::npos)
        rest = ReplaceAll(name, _bsPosPrefix);
    else if (!_bsNegPrefix.empty() && name.find(_bsNegPrefix) != std::string::npos)
        rest = ReplaceAll(name, _bsNegPrefix);
    else
        return -1;
    auto number = text::ParseInt(text::Trim(rest));
    // The bounds are those of an id shifted by one, so number - 1 fits int32_t. With prefix "P",
    // "P003" is read as 3 and gives id 2.
    if (!number || *number < INT32_MIN + 1 || *number > static_cast<int64_t>(INT32_MAX) + 1)
        return -1;
    return static_cast<int32_t>(*number - 1);
}

std::string ShapeLoader::shpID2shpName(int32_t shpID, bool isPos) const {
    // 64 bits are needed because INT32_MAX + 1 does not fit int32_t. With 3 digits, id 4 gives
    // "005" after the prefix and id -3 gives "-002", the minus standing outside the padding.
    int64_t number = static_cast<int64_t>(shpID) + 1;
    std::string digits = IntText(number < 0 ? -number : number);
    if (digits.size() < static_cast<size_t>(_digits))
        digits.insert(0, static_cast<size_t>(_digits) - digits.size(), '0');
    return (isPos ? _bsPosPrefix : _bsNegPrefix) + (number < 0 ? "-" : "") + digits;
}

}  // namespace VelkSDK
