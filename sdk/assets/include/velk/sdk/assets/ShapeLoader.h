#pragma once
// Shape coefficients of the avatar service's statistical shape model and their conversion into
// blend-shape weights: each coefficient is normalised by its component's spread, scaled,
// clamped to the 0..100 weight range and routed to the positive or negative blend shape of its
// component by its sign.
#include <cstddef>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/sdk/assets/AssetStatus.h"

namespace VelkSDK {

/// One shape component's coefficient and its two blend-shape names.
class ShapeCoefficientInfo {
public:
    ShapeCoefficientInfo() = default;
    ShapeCoefficientInfo(std::string posName, std::string negName, float value)
        : _posName(std::move(posName)), _negName(std::move(negName)), _value(value) {}

    const std::string& PosName() const { return _posName; }
    const std::string& NegName() const { return _negName; }
    float Value() const { return _value; }
    void SetValue(float value) { _value = value; }

    void SetBlendshapeName(std::string bsName, bool isPositive);
    const std::string& GetBlendshapeName(bool isPositive) const {
        return isPositive ? _posName : _negName;
    }
    /// The positive name for a positive value, else the negative name.
    const std::string& GetCurrBlendshapeName() const { return _value > 0 ? _posName : _negName; }
    const std::string& GetUnusedBlendshapeName() const { return _value > 0 ? _negName : _posName; }
    /// (current name, |value|).
    std::pair<std::string, float> GetCurrBlendshapePair() const;
    /// (unused name, 0).
    std::pair<std::string, float> GetUnusedBlendshapePair() const;

private:
    std::string _posName;
    std::string _negName;
    float _value = 0;
};

class ShapeLoader {
public:
    /// `eigenFilepath` is kept for the caller's reference and not read here; the spreads start
    /// as the built-in table. Component k is named prefix + (k + 1) padded with zeros to at
    /// least `fixDigit` digits.
    ShapeLoader(std::string eigenFilepath = "", std::string posPrefix = "pos_bs_",
                std::string negPrefix = "neg_bs_", int fixDigit = 3);

    const std::vector<float>& EigenParamList() const { return _eigenParamList; }
    const std::map<int32_t, ShapeCoefficientInfo>& ShapeCoefficientInfoDict() const {
        return _shapeCoefficientInfoDict;
    }
    /// The component-number format, "D" followed by the digit count.
    const std::string& LeadingZeroFormat() const { return _bsLeadingZero; }

    /// Appends one spread per non-empty line (after the built-in values). Lines before a bad
    /// one are kept.
    AssetStatus UpdateEigenvaluesFromFile(const std::string& eigenFilepath);
    AssetStatus UpdateEigenvaluesFromText(std::string_view text);

    /// Line i (from 0) sets component i, adding it when new. Empty lines are skipped without
    /// renumbering. A bad line stops the update there; the lines before it stay applied.
    AssetStatus UpdateShapeParamsFromFile(const std::string& shapeFilepath);
    AssetStatus UpdateShapeParamsFromText(std::string_view text);
    /// The lines of "shape.param" as the downloader keeps them.
    AssetStatus UpdateShapeParamsFromLines(const std::vector<std::string>& lines);
    void UpdateShapeParamsFromList(const std::vector<float>& shapeList, bool isAddKey);
    void UpdateShapeParamsFromDict(const std::map<int32_t, float>& shapeDict, bool isAddKey);

    /// Every held coefficient becomes 0; indices and names stay.
    void ResetShapeParams();

    void SetShapeParamFromID(int32_t shpID, float shpValue, bool isAddKey);
    void SetShapeParamFromName(std::string_view shpName, float shpValue, bool isAddKey);
    float GetShapeParamValue(int32_t shpID) const;
    float GetShapeParamValue(std::string_view shpName) const;

    /// Blend-shape name → weight in 0..100 for components 0..n-1, where n is `bsNum`, or every
    /// held coefficient when `bsNum` is -1 or larger than that count. Components that are not
    /// held (gaps left by empty lines) or that have no spread in the table are left out.
    std::map<std::string, float> GetBlendshapeWeights(int bsNum = -1) const;

    /// Component index of a blend-shape name, or -1.
    int32_t shpName2shpID(std::string_view shpName) const;
    std::string shpID2shpName(int32_t shpID, bool isPos) const;

private:
    /// Weight of coefficient c of component k (k inside the spread table), in -100..100.
    float RawWeight(size_t k, float c) const;

    std::vector<float> _eigenParamList;
    std::map<int32_t, ShapeCoefficientInfo> _shapeCoefficientInfoDict;
    int32_t _sigmaFactor = 2;
    float _blenshapeMultiplier = 1.25f;
    std::string _bsPosPrefix = "pos_bs_";
    std::string _bsNegPrefix = "neg_bs_";
    std::string _bsLeadingZero;
    int _digits = 3;
    std::string _eigenFilepath;
};

}  // namespace VelkSDK
