#pragma once
// Materials: a shader name and named properties (colours, textures, floats), "_Color" and
// "_MainTex" being the usual ones. Materials are shared by default; a renderer's `material()`
// makes a per-instance copy the first time it is asked, so edits stay on that renderer.
//
// Shader names decide how the renderer draws: names containing "Unlit" skip lighting, names
// containing "Transparent" or "Fade" (or a "_Mode" float of 2 or more) are alpha-blended.
// The "_Cull" float picks the faces left out: 0 none (two-sided), 1 front, 2 back (the default).
// Front faces wind clockwise on screen: the world is left-handed, and a triangle whose
// (b - a) x (c - a) points out of the surface is seen clockwise from outside.
#include <map>
#include <memory>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "velk/render/Texture.h"

namespace velk {

class Material {
public:
    explicit Material(std::string shader = "Standard");
    Material(const Material& other) = default;
    static std::shared_ptr<Material> Create(std::string shader = "Standard") {
        return std::make_shared<Material>(std::move(shader));
    }

    const std::string& name() const { return _name; }
    void set_name(std::string name) { _name = std::move(name); }
    const std::string& shader() const { return _shader; }
    void set_shader(std::string shader) { _shader = std::move(shader); }

    bool HasProperty(std::string_view name) const;
    /// Colour property, white when absent.
    glm::vec4 GetColor(std::string_view name) const;
    void SetColor(std::string_view name, glm::vec4 color);
    std::shared_ptr<Texture> GetTexture(std::string_view name) const;
    void SetTexture(std::string_view name, std::shared_ptr<Texture> texture);
    float GetFloat(std::string_view name, float fallback = 0.0f) const;
    void SetFloat(std::string_view name, float value);

    // "_Color" and "_MainTex".
    glm::vec4 color() const { return GetColor("_Color"); }
    void set_color(glm::vec4 c) { SetColor("_Color", c); }
    std::shared_ptr<Texture> mainTexture() const { return GetTexture("_MainTex"); }
    void set_mainTexture(std::shared_ptr<Texture> t) { SetTexture("_MainTex", std::move(t)); }

    bool IsTransparent() const;
    bool IsUnlit() const;

    enum class CullMode { Off = 0, Front = 1, Back = 2 };
    CullMode cullMode() const;

    const std::map<std::string, glm::vec4, std::less<>>& colors() const { return _colors; }
    const std::map<std::string, std::shared_ptr<Texture>, std::less<>>& textures() const {
        return _textures;
    }
    const std::map<std::string, float, std::less<>>& floats() const { return _floats; }

private:
    std::string _name = "Material";
    std::string _shader;
    std::map<std::string, glm::vec4, std::less<>> _colors;
    std::map<std::string, std::shared_ptr<Texture>, std::less<>> _textures;
    std::map<std::string, float, std::less<>> _floats;
};

}  // namespace velk
