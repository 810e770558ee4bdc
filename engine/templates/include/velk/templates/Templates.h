#pragma once
// Templates ("prefabs") as JSON object trees, and built-in resources by path over a content
// folder.
//
// A template document:
//   { "name": "Avatar", "model": "Models/Avatar.glb",         // optional: start from a model
//     "tag": "Player", "layer": 0, "active": true,
//     "position": [x, y, z], "rotation": [x, y, z] (Euler degrees), "scale": [x, y, z],
//     "components": [ { "type": "Camera", "fields": { "fieldOfView": 30 } } ],
//     "children": [ { "name": "Head", ...same keys... } ] }
// Children name objects of the model when one of that name is a direct child, else new ones.
// Component types come from the component registry; field values may be references:
//   {"ref": "Hips/Spine"}         an object of this template by path ("" is the root),
//   {"template": "DefaultAcc/x"}  another built-in template,
//   {"texture": "Skin/female/a"}  a built-in picture,
//   {"clip": "Anims/Idle"}        the first animation of a built-in model file.
// Fields are applied once the whole tree exists, so references may point anywhere in it.
// A component type that is not registered fails the template: content that names a type the
// program does not know would otherwise lose that component without a sign.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <glm/glm.hpp>

#include "velk/anim/AnimationClip.h"
#include "velk/core/GameObject.h"
#include "velk/json/Json.h"
#include "velk/render/Texture.h"

namespace velk::templates {

enum class TemplateErrorCode {
    None = 0,
    BadPath,
    NotFound,
    ParseFailed,
    InvalidTemplate,
    ModelFailed,
    Recursive,
    UnknownComponent,
};

struct TemplateError {
    TemplateErrorCode code = TemplateErrorCode::None;
    std::string message;
};

/// Reads the field values of one component of a template.
class FieldReader {
public:
    FieldReader(const Json& fields, GameObject* root, std::string templatePath)
        : _fields(fields), _root(root), _path(std::move(templatePath)) {}
    const Json& fields() const { return _fields; }
    const Json& operator[](std::string_view key) const { return json::Member(_fields, key); }
    bool Has(std::string_view key) const { return _fields.is_object() && _fields.contains(key); }

    /// {"ref": "a/b"} → that object of the template (null, with a warning, when absent).
    GameObject* Object(const Json& value) const;
    Transform* TransformRef(const Json& value) const;
    template <class T>
    T* ComponentRef(const Json& value) const {
        GameObject* go = Object(value);
        return go ? go->GetComponent<T>() : nullptr;
    }
    /// {"template": "path"} (or a plain text) → the built-in template at that path, or null.
    GameObject* Template(const Json& value) const;
    static std::string TemplatePath(const Json& value);
    /// {"texture": "path"} (or a plain text) → a built-in picture, or null.
    std::shared_ptr<Texture2D> Texture(const Json& value) const;
    /// {"clip": "path"} (or a plain text) → the first animation of a built-in model file, or
    /// null (with a warning when a path was given).
    AnimationClipPtr Clip(const Json& value) const;
    static glm::vec3 Vec3(const Json& value, glm::vec3 fallback = glm::vec3(0.0f));
    /// [r, g, b(, a)] in 0..1, or "#RRGGBB"/"RRGGBB".
    static glm::vec4 Color(const Json& value, glm::vec4 fallback = glm::vec4(1.0f));

private:
    const Json& _fields;
    GameObject* _root;
    std::string _path;
};

/// Component types by name, for templates.
class ComponentRegistry {
public:
    using Factory = std::function<Component*(GameObject&)>;
    using Apply = std::function<void(Component&, const FieldReader&)>;

    static void RegisterFactory(std::string type, Factory make, Apply apply = {});
    template <class T>
    static void Register(std::string type, std::function<void(T&, const FieldReader&)> apply = {}) {
        RegisterFactory(
            std::move(type), [](GameObject& go) -> Component* { return go.AddComponent<T>(); },
            apply ? Apply([apply](Component& c, const FieldReader& f) {
                apply(static_cast<T&>(c), f);
            })
                  : Apply());
    }
    static bool Has(std::string_view type);
    /// Camera, Light, Animator, Animation (the legacy clip player), AudioSource and
    /// TimelinePlayer (called by Mount; safe to call again).
    static void RegisterEngineComponents();
};

/// Builds a detached object tree from a template document. `contentDir` resolves "model".
std::shared_ptr<GameObject> BuildTemplate(const Json& doc, const std::string& contentDir,
                                          const std::string& path, TemplateError* error);

/// Built-in resources over a content folder.
class BuiltinResources {
public:
    /// Makes the folder the content directory and lets Resources::Load find its templates:
    /// "X" is X.json (a template) or X.glb (a plain model). Call again after an engine reset.
    static void Mount(const std::string& contentDir);
    static const std::string& ContentDirectory();
    /// A file path inside the content folder for a resource path (with one of `extensions`
    /// tried in order when the path has none), or nullopt for paths that are absolute,
    /// climb out with "..", or name nothing.
    static std::optional<std::string> Resolve(std::string_view path,
                                              std::initializer_list<const char*> extensions);
    /// Loads a template by path with a reason on failure (Resources::Load answers only null).
    static GameObject* LoadTemplate(std::string_view path, TemplateError* error);
    /// A picture (X.png, X.jpg) decoded once and shared, or null.
    static std::shared_ptr<Texture2D> LoadTexture(std::string_view path);
    /// The first animation of a model file (X.glb) as a clip, read once and shared (callers
    /// that change a clip copy it first), or null.
    static AnimationClipPtr LoadClip(std::string_view path);
    /// A text resource (X.json, X.txt, or the exact file), or nullopt.
    static std::optional<std::string> LoadText(std::string_view path);
    /// Drops cached pictures.
    static void ClearCache();
};

}  // namespace velk::templates
