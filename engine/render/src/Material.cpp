/*
 * Keeps a shader name and named colours, textures and numbers, and derives the drawing choices of
 * the render passes from them: blended or opaque, lit or unlit, and which faces to cull. Lookups
 * of absent names return defaults instead of failing.
 */
#include "velk/render/Material.h"

namespace velk {

Material::Material(std::string shader) : _shader(std::move(shader)) {}

// A texture set to null still counts, because its entry exists.
bool Material::HasProperty(std::string_view name) const {
    return _colors.count(name) || _textures.count(name) || _floats.count(name);
}

glm::vec4 Material::GetColor(std::string_view name) const {
    auto it = _colors.find(name);
    // White is the neutral default, as colours are multiplied into the texture.
    return it == _colors.end() ? glm::vec4(1.0f) : it->second;
}
void Material::SetColor(std::string_view name, glm::vec4 color) {
    _colors[std::string(name)] = color;
}

std::shared_ptr<Texture> Material::GetTexture(std::string_view name) const {
    auto it = _textures.find(name);
    return it == _textures.end() ? nullptr : it->second;
}
void Material::SetTexture(std::string_view name, std::shared_ptr<Texture> texture) {
    _textures[std::string(name)] = std::move(texture);
}

float Material::GetFloat(std::string_view name, float fallback) const {
    auto it = _floats.find(name);
    return it == _floats.end() ? fallback : it->second;
}
void Material::SetFloat(std::string_view name, float value) {
    _floats[std::string(name)] = value;
}

// Either the shader name or the number decides; without `_Mode` the fallback 0 leaves it to the
// name.
bool Material::IsTransparent() const {
    return _shader.find("Transparent") != std::string::npos ||
           _shader.find("Fade") != std::string::npos || GetFloat("_Mode", 0.0f) >= 2.0f;
}
bool Material::IsUnlit() const {
    return _shader.find("Unlit") != std::string::npos;
}

Material::CullMode Material::cullMode() const {
    // The float is matched at half steps, so 0 is Off, 1 is Front and 2 or an absent value is
    // Back.
    const float v = GetFloat("_Cull", 2.0f);
    if (v < 0.5f) return CullMode::Off;
    if (v < 1.5f) return CullMode::Front;
    return CullMode::Back;
}

}  // namespace velk
