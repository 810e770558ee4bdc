#pragma once
// Genders and body locations of accessories, as the avatar SDK numbers them.
namespace velk {

/// Gender of accessory lists and catalogue lookups (numbered the other way round from GenType).
enum class ItemGender : int { MALE = 0, FEMALE = 1, UNISEX = 2 };

/// Body location of an accessory, one item per location.
enum class ItemLocation : int { HEAD = 0, TORSO = 1, LEGS = 2, FEET = 3, CHIN = 4, MISC = 5, MAX = 6 };

}  // namespace velk
