/*
 * Turns JSON templates into trees of game objects and serves textures, clips and text from one
 * content directory. Mount stores the directory and hooks a loader into Resources; a load resolves
 * the path, parses the JSON and passes it to a Builder, or imports a glTF model directly. The
 * Builder works in two passes: it first creates objects and components, then applies component
 * fields, so a field may refer to an object that appears later in the document. Component types
 * come from a process-wide registry that must hold a type before a template using it is built.
 * Loader failures travel through the shared store's last error, which LoadTemplate clears and then
 * reads.
 */
#include "velk/templates/Templates.h"

#include <filesystem>
#include <map>
#include <mutex>
#include <set>

#include "velk/anim/Animator.h"
#include "velk/anim/AnimatorController.h"
#include "velk/anim/GltfAnimation.h"
#include "velk/anim/LegacyAnimation.h"
#include "velk/anim/TimelinePlayer.h"
#include "velk/audio/AudioSource.h"
#include "velk/core/Resources.h"
#include "velk/gltf/Gltf.h"
#include "velk/log/Log.h"
#include "velk/render/Camera.h"

namespace velk::templates {
namespace {

namespace fs = std::filesystem;

constexpr size_t kMaxTemplateBytes = 4u << 20;
// The root has depth 0, so depth 64 is still accepted and 65 is refused. This bounds the recursion
// of Builder::Apply.
constexpr int kMaxDepth = 64;
// Counts the template entries that Apply visits; nodes that come in with an imported model are not
// counted unless an entry names them.
constexpr size_t kMaxObjects = 20000;

struct Registry {
    // Type name to the function that adds the component and the one that fills its fields. The
    // transparent comparator lets Has look up a string_view without building a string.
    std::map<std::string, std::pair<ComponentRegistry::Factory, ComponentRegistry::Apply>,
             std::less<>>
        types;
};
Registry& Reg() {
    static Registry r;
    return r;
}

struct Store {
    std::string contentDir;
    // Weak, so the cache shares a texture while someone uses it but does not keep it alive.
    std::map<std::string, std::weak_ptr<Texture2D>, std::less<>> textures;
    // Unlike textures, clips are held here until Mount or ClearCache empties the map.
    std::map<std::string, AnimationClipPtr, std::less<>> clips;
    std::set<std::string, std::less<>> loading;  // templates being built (guards against cycles)
    // The loader can only return a pointer, so it leaves the reason for a failure here for
    // LoadTemplate.
    TemplateError lastError;
};
Store& St() {
    static Store s;
    return s;
}

// Accepts only forward-slash relative paths whose parts are all real names, so joining one to the
// content directory cannot climb out by its text alone. Symbolic links are dealt with later, in
// Resolve.
bool SafeRelative(std::string_view p) {
    if (p.empty() || p.size() > 512 || p.front() == '/' || p.find('\\') != std::string_view::npos ||
        p.find('\0') != std::string_view::npos || p.find(':') != std::string_view::npos)
        return false;
    size_t start = 0;
    // The bound is inclusive so that a trailing slash is noticed: for "a/" the second round starts
    // at 2, equal to the size, finds an empty part and refuses the path.
    while (start <= p.size()) {
        size_t end = p.find('/', start);
        std::string_view part =
            p.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (part.empty() || part == "." || part == "..") return false;
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return true;
}

// Returned by reference so that "list or empty" conditionals in Apply yield a reference and not a
// copy. Pending keeps pointers into the elements being looped over, and a copied list would leave
// them dangling.
const Json& EmptyList() {
    static const Json empty = Json::array();
    return empty;
}

// A component whose fields wait for the second pass. The fields pointer aims into the parsed
// document, which must therefore outlive Build; the apply function is a copy.
struct Pending {
    Component* component;
    const Json* fields;
    ComponentRegistry::Apply apply;
};

class Builder {
public:
    Builder(std::string contentDir, std::string path)
        : _dir(std::move(contentDir)), _path(std::move(path)) {}

    // Keeps the first error only, since it is the one closest to the cause. Returning false lets
    // Apply fail and report in one statement.
    bool Fail(TemplateErrorCode c, std::string m) {
        if (_err.code == TemplateErrorCode::None) _err = {c, _path + ": " + std::move(m)};
        return false;
    }
    TemplateError error() const { return _err; }

    // Returns the finished tree, or null with error() set. The local owner holds the root
    // throughout, so an early return drops the reference to a half-built tree.
    std::shared_ptr<GameObject> Build(const Json& doc) {
        if (!doc.is_object()) {
            Fail(TemplateErrorCode::InvalidTemplate, "a template is a JSON object");
            return nullptr;
        }
        std::shared_ptr<GameObject> owner;
        const std::string name = json::Text(json::Member(doc, "name"));
        const Json& model = json::Member(doc, "model");
        if (model.is_string()) {
            std::string m = model.get<std::string>();
            if (!SafeRelative(m)) {
                Fail(TemplateErrorCode::BadPath, "bad model path " + m);
                return nullptr;
            }
            gltf::ImportedModel im;
            gltf::GltfError ge;
            if (!gltf::ImportFile((fs::path(_dir) / m).string(), {}, im, &ge)) {
                Fail(TemplateErrorCode::ModelFailed, m + ": " + ge.message);
                return nullptr;
            }
            // The imported root becomes the template's root, so the document's children can match
            // and adjust the model's own nodes by name.
            owner = im.root;
        } else if (!model.is_null()) {
            Fail(TemplateErrorCode::InvalidTemplate, "\"model\" is a path");
            return nullptr;
        } else {
            owner = GameObject::CreateDetached(name.empty() ? "GameObject" : name);
        }
        // Needed for the model case, where the root arrives with the name the import gave it; a
        // template without a name leaves that one in place.
        if (!name.empty()) owner->set_name(name);
        _root = owner.get();
        if (!Apply(doc, _root, 0)) return nullptr;
        // Fields once every object exists.
        for (const auto& p : _pending) {
            // An entry without fields keeps the component as its factory made it.
            if (!p.apply || !p.fields || p.fields->is_null()) continue;
            // References are resolved from the template's root, not from the object that carries
            // the component.
            FieldReader reader(*p.fields, _root, _path);
            p.apply(*p.component, reader);
        }
        return owner;
    }

private:
    // Handles one entry and then its children, depth first. Components are created here but their
    // fields are only queued. False means the error is already recorded, and every caller passes
    // it up at once.
    bool Apply(const Json& node, GameObject* go, int depth) {
        if (depth > kMaxDepth) return Fail(TemplateErrorCode::InvalidTemplate, "nested too deeply");
        // Counted before the test, so entry 20000 passes and entry 20001 fails.
        if (++_objects > kMaxObjects)
            return Fail(TemplateErrorCode::InvalidTemplate, "too many objects");
        if (!node.is_object())
            return Fail(TemplateErrorCode::InvalidTemplate, "an object entry is a JSON object");
        Transform* t = go->transform();
        if (const Json& v = json::Member(node, "tag"); v.is_string())
            go->set_tag(v.get<std::string>());
        if (const Json& v = json::Member(node, "layer"); v.is_number_integer()) {
            // Read as 64 bits so the range is checked before narrowing; 4294967296 cast straight
            // to int would come out as layer 0.
            int64_t layer = v.get<int64_t>();
            if (layer < 0 || layer > 31)
                return Fail(TemplateErrorCode::InvalidTemplate, "layer outside 0..31");
            go->set_layer(static_cast<int>(layer));
        }
        if (const Json& v = json::Member(node, "position"); v.is_array())
            t->set_localPosition(FieldReader::Vec3(v));
        if (const Json& v = json::Member(node, "rotation"); v.is_array())
            t->set_localEulerAngles(FieldReader::Vec3(v));
        // A malformed list, such as one with two numbers, gives scale 1 on all axes.
        if (const Json& v = json::Member(node, "scale"); v.is_array())
            t->set_localScale(FieldReader::Vec3(v, glm::vec3(1.0f)));
        const Json& comps = json::Member(node, "components");
        if (!comps.is_null() && !comps.is_array())
            return Fail(TemplateErrorCode::InvalidTemplate, "\"components\" is a list");
        for (const auto& c : comps.is_array() ? comps : EmptyList()) {
            const std::string type = json::Text(json::Member(c, "type"));
            auto& reg = Reg();
            auto it = reg.types.find(type);
            // An unregistered type fails the whole template, whereas a factory that returns null
            // only skips its own entry.
            if (it == reg.types.end())
                return Fail(
                    TemplateErrorCode::UnknownComponent,
                    "component type \"" + type + "\" is not registered (on " + go->name() + ")");
            Component* made = it->second.first(*go);
            if (!made) continue;
            // Takes effect during the first pass, before the component's fields are applied.
            if (const Json& en = json::Member(c, "enabled"); en.is_boolean())
                made->set_enabled(en.get<bool>());
            _pending.push_back({made, &json::Member(c, "fields"), it->second.second});
        }
        const Json& kids = json::Member(node, "children");
        if (!kids.is_null() && !kids.is_array())
            return Fail(TemplateErrorCode::InvalidTemplate, "\"children\" is a list");
        for (const auto& k : kids.is_array() ? kids : EmptyList()) {
            const std::string name = json::Text(json::Member(k, "name"));
            if (name.empty())
                return Fail(TemplateErrorCode::InvalidTemplate, "a child needs a name");
            GameObject* child = nullptr;
            // Looks among direct children only and takes the first with this name. An entry
            // therefore edits an existing model node if there is one and creates an object
            // otherwise; two sibling entries called "Arm" both land on the same object.
            for (Transform* c : t->children())
                if (c->gameObject()->name() == name) {
                    child = c->gameObject();
                    break;
                }
            if (!child) child = GameObject::Create(name, t);
            if (!Apply(k, child, depth + 1)) return false;
        }
        // Set after this object's components and children are in place, but still before any
        // fields are applied.
        if (const Json& v = json::Member(node, "active"); v.is_boolean())
            go->SetActive(v.get<bool>());
        return true;
    }

    std::string _dir, _path;
    GameObject* _root = nullptr;
    std::vector<Pending> _pending;
    size_t _objects = 0;
    TemplateError _err;
};

}  // namespace

// ---- FieldReader

GameObject* FieldReader::Object(const Json& value) const {
    // A reference is either a plain path string or an object of the form {"ref": path}; an empty
    // path means the root itself. Other kinds of value give null without a warning, while a path
    // that finds nothing is logged.
    const Json& ref = value.is_object() ? json::Member(value, "ref") : value;
    if (!ref.is_string() || !_root) return nullptr;
    std::string p = ref.get<std::string>();
    if (p.empty()) return _root;
    Transform* t = _root->transform()->Find(p);
    if (!t) log::Warning(_path + ": no object at \"" + p + "\"");
    return t ? t->gameObject() : nullptr;
}

Transform* FieldReader::TransformRef(const Json& value) const {
    GameObject* go = Object(value);
    return go ? go->transform() : nullptr;
}

// Takes a bare string or {"template": path}. An empty result stands for "no template", which
// Template turns into null.
std::string FieldReader::TemplatePath(const Json& value) {
    const Json& v = value.is_object() ? json::Member(value, "template") : value;
    return v.is_string() ? v.get<std::string>() : std::string();
}

// Goes back through Resources, so a field can start another template build while the outer one is
// in its field pass. If A's field names B and B's field names A, the loader still has A marked as
// loading when it is asked again, and refuses it.
GameObject* FieldReader::Template(const Json& value) const {
    std::string p = TemplatePath(value);
    return p.empty() ? nullptr : Resources::Load(p);
}

std::shared_ptr<Texture2D> FieldReader::Texture(const Json& value) const {
    const Json& v = value.is_object() ? json::Member(value, "texture") : value;
    return v.is_string() ? BuiltinResources::LoadTexture(v.get<std::string>()) : nullptr;
}

AnimationClipPtr FieldReader::Clip(const Json& value) const {
    const Json& v = value.is_object() ? json::Member(value, "clip") : value;
    if (!v.is_string()) return nullptr;
    // LoadClip is silent when no file resolves, so the warning here tells which template asked for
    // the clip.
    AnimationClipPtr clip = BuiltinResources::LoadClip(v.get<std::string>());
    if (!clip) log::Warning(_path + ": no clip \"" + v.get<std::string>() + "\"");
    return clip;
}

// All or nothing: fewer than three elements, or a non-number among the first three, gives the
// whole fallback. Elements after the third are ignored.
glm::vec3 FieldReader::Vec3(const Json& v, glm::vec3 fallback) {
    if (!v.is_array() || v.size() < 3) return fallback;
    glm::vec3 out;
    for (int i = 0; i < 3; ++i) {
        if (!v[static_cast<size_t>(i)].is_number()) return fallback;
        out[i] = v[static_cast<size_t>(i)].get<float>();
    }
    return out;
}

// Accepts six hex digits with an optional '#', or a list of three or four numbers. Hex digits are
// scaled to 0..1 with alpha 1, while list numbers are used as they stand, without scaling or
// clamping.
glm::vec4 FieldReader::Color(const Json& v, glm::vec4 fallback) {
    if (v.is_string()) {
        std::string s = v.get<std::string>();
        if (!s.empty() && s[0] == '#') s.erase(0, 1);
        if (s.size() != 6 || s.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
            return fallback;
        // Cannot throw, as the text is known to be six hex digits. "#FF8000" gives 0xFF8000, whose
        // bytes 255, 128 and 0 become 1.0, about 0.502 and 0.0.
        unsigned long x = std::stoul(s, nullptr, 16);
        return glm::vec4(static_cast<float>((x >> 16) & 255) / 255.0f,
                         static_cast<float>((x >> 8) & 255) / 255.0f,
                         static_cast<float>(x & 255) / 255.0f, 1.0f);
    }
    if (!v.is_array() || v.size() < 3) return fallback;
    // Starts at 1 so that a list of three numbers leaves alpha opaque.
    glm::vec4 out(1.0f);
    for (size_t i = 0; i < std::min<size_t>(4, v.size()); ++i) {
        if (!v[i].is_number()) return fallback;
        out[static_cast<int>(i)] = v[i].get<float>();
    }
    return out;
}

// ---- ComponentRegistry

void ComponentRegistry::RegisterFactory(std::string type, Factory make, Apply apply) {
    // Registering a type again replaces both of its functions.
    Reg().types[std::move(type)] = {std::move(make), std::move(apply)};
}

bool ComponentRegistry::Has(std::string_view type) {
    return Reg().types.count(type) > 0;
}

// Most setters test Has first, so a field left out of the template keeps the component's own
// default instead of being reset to zero or false.
void ComponentRegistry::RegisterEngineComponents() {
    Register<Camera>("Camera", [](Camera& c, const FieldReader& f) {
        if (f.Has("fieldOfView")) c.fieldOfView = static_cast<float>(json::Float(f["fieldOfView"]));
        if (f.Has("orthographic")) c.orthographic = json::Bool(f["orthographic"]);
        if (f.Has("orthographicSize"))
            c.orthographicSize = static_cast<float>(json::Float(f["orthographicSize"]));
        if (f.Has("nearClipPlane"))
            c.nearClipPlane = static_cast<float>(json::Float(f["nearClipPlane"]));
        if (f.Has("farClipPlane"))
            c.farClipPlane = static_cast<float>(json::Float(f["farClipPlane"]));
        // The current colour is the fallback, so a malformed value changes nothing.
        if (f.Has("backgroundColor"))
            c.backgroundColor = FieldReader::Color(f["backgroundColor"], c.backgroundColor);
        // The cast keeps the low 32 bits, so -1 selects every layer bit.
        if (f.Has("cullingMask"))
            c.cullingMask = static_cast<uint32_t>(json::Int(f["cullingMask"]));
        if (f.Has("depth")) c.depth = static_cast<float>(json::Float(f["depth"]));
    });
    Register<Light>("Light", [](Light& l, const FieldReader& f) {
        if (f.Has("color")) l.color = FieldReader::Color(f["color"], l.color);
        if (f.Has("intensity")) l.intensity = static_cast<float>(json::Float(f["intensity"]));
    });
    // "controller": "Avatar" (idle "State_0" with "defaultClip", "State_1", "State_2") or
    // "Camera" ("State_0" to "State_3"); "layers": pose layers over the controller's.
    Register<Animator>("Animator", [](Animator& a, const FieldReader& f) {
        const std::string kind = json::Text(f["controller"]);
        if (kind == "Avatar") {
            a.set_runtimeAnimatorController(
                AnimatorController::CreateAvatarController(f.Clip(f["defaultClip"])));
        } else if (kind == "Camera") {
            a.set_runtimeAnimatorController(AnimatorController::CreateCameraController());
        } else if (!kind.empty()) {
            // Only a warning: the animator is kept, without a controller from here, and its speed
            // and layers are still applied.
            log::Warning("Animator: unknown controller \"" + kind + "\"");
        }
        if (f.Has("speed")) a.set_speed(static_cast<float>(json::Float(f["speed"])));
        // "layers": [{"name": "Heels", "clip": "Anims/x", "weight": 0}]: pose layers 1, 2, ...
        const Json& layers = f["layers"];
        if (layers.is_array())
            for (const Json& layer : layers)
                a.AddLayer(json::Text(json::Member(layer, "name")),
                           f.Clip(json::Member(layer, "clip")),
                           static_cast<float>(json::Float(json::Member(layer, "weight"))));
    });
    Register<LegacyAnimation>("Animation", [](LegacyAnimation& a, const FieldReader& f) {
        if (f.Has("clip")) a.set_clip(f.Clip(f["clip"]));
        if (f.Has("playAutomatically")) a.set_playAutomatically(json::Bool(f["playAutomatically"]));
    });
    Register<AudioSource>("AudioSource", [](AudioSource& s, const FieldReader& f) {
        if (f.Has("volume")) s.set_volume(static_cast<float>(json::Float(f["volume"])));
        if (f.Has("loop")) s.set_loop(json::Bool(f["loop"]));
        if (f.Has("mute")) s.set_mute(json::Bool(f["mute"]));
        if (f.Has("playOnAwake")) s.set_playOnAwake(json::Bool(f["playOnAwake"]));
    });
    Register<TimelinePlayer>("TimelinePlayer", [](TimelinePlayer& p, const FieldReader& f) {
        if (f.Has("playOnAwake")) p.set_playOnAwake(json::Bool(f["playOnAwake"]));
    });
}

// ---- Building

std::shared_ptr<GameObject> BuildTemplate(const Json& doc, const std::string& contentDir,
                                          const std::string& path, TemplateError* error) {
    // One Builder per document, because its queue, object count and first error are never reset.
    Builder b(contentDir, path);
    auto out = b.Build(doc);
    if (!out && error) *error = b.error();
    return out;
}

// ---- BuiltinResources

const std::string& BuiltinResources::ContentDirectory() {
    return St().contentDir;
}

// Tries each extension in the given order, then the path as written, and returns the canonical
// path of the first regular file found inside the content directory. With {".png", ".jpg"},
// "ui/icon.png" is tried as "ui/icon.png.png" and "ui/icon.png.jpg" before it matches itself.
std::optional<std::string> BuiltinResources::Resolve(
    std::string_view path, std::initializer_list<const char*> extensions) {
    const std::string& dir = St().contentDir;
    // Nothing resolves until Mount has set a directory.
    if (dir.empty() || !SafeRelative(path)) return std::nullopt;
    std::error_code ec;
    // Both sides must be canonical for the prefix comparison below to mean anything.
    const fs::path base = fs::weakly_canonical(fs::path(dir), ec);
    if (ec) return std::nullopt;
    auto inside = [&](const fs::path& p) -> std::optional<std::string> {
        std::error_code e2;
        if (!fs::is_regular_file(p, e2)) return std::nullopt;
        fs::path c = fs::weakly_canonical(p, e2);  // symbolic links must not lead out
        std::string cs = c.string(), bs = base.string();
        // A matching prefix is not enough: with base "/data/app", the file "/data/app2/x" also
        // starts with it, but has '2' where the separator must be.
        if (e2 || cs.compare(0, bs.size(), bs) != 0 ||
            (cs.size() > bs.size() && cs[bs.size()] != '/'))
            return std::nullopt;
        return cs;
    };
    for (const char* ext : extensions)
        if (auto r = inside(base / (std::string(path) + ext))) return r;
    return inside(base / std::string(path));
}

GameObject* BuiltinResources::LoadTemplate(std::string_view path, TemplateError* error) {
    // Cleared so that an error left by an earlier load cannot be reported for this one. If the
    // loader records nothing, the failure is reported as NotFound; on success the caller's error
    // is left untouched.
    St().lastError = {};
    GameObject* go = Resources::Load(path);
    if (!go && error) {
        *error =
            St().lastError.code != TemplateErrorCode::None
                ? St().lastError
                : TemplateError{TemplateErrorCode::NotFound, std::string(path) + ": not found"};
    }
    return go;
}

void BuiltinResources::Mount(const std::string& contentDir) {
    auto& s = St();
    s.contentDir = contentDir;
    // Cache keys are relative paths, and the same key may name a different file in the new
    // directory.
    s.textures.clear();
    s.clips.clear();
    AppPaths::SetContentDirectory(contentDir);
    ComponentRegistry::RegisterEngineComponents();
    // Captures nothing and reads the store on each call, so it follows whichever directory is
    // mounted at that time.
    Resources::AddLoader([](std::string_view path) -> GameObject* {
        auto& st = St();
        if (!SafeRelative(path)) {
            st.lastError = {TemplateErrorCode::BadPath, "bad resource path"};
            return nullptr;
        }
        std::string key(path);
        // The key is present only while its build runs, so finding it here means the request came
        // from inside that same build.
        if (st.loading.count(key)) {
            st.lastError = {TemplateErrorCode::Recursive, key + ": template refers to itself"};
            log::Error("Template refers to itself: " + key);
            return nullptr;
        }
        std::shared_ptr<GameObject> built;
        // JSON is tried before a model of the same name. The suffix test is needed because Resolve
        // falls back to the bare path: "hero.glb" resolves here to the model itself, and must go
        // on to the next branch and not to the JSON parser. The size test keeps the subtraction
        // from wrapping.
        if (auto file = Resolve(path, {".json"});
            file && file->size() > 5 && file->compare(file->size() - 5, 5, ".json") == 0) {
            std::string text;
            if (!ReadFile(*file, text, kMaxTemplateBytes)) {
                st.lastError = {TemplateErrorCode::NotFound, key + ": cannot read"};
                return nullptr;
            }
            std::string perr;
            auto doc = json::Parse(text, &perr);
            if (!doc) {
                st.lastError = {TemplateErrorCode::ParseFailed, key + ": " + perr};
                log::Error("Template " + key + " is not valid JSON: " + perr);
                return nullptr;
            }
            // Marked only around the build; the failures above return before the key is added, so
            // they have nothing to undo.
            st.loading.insert(key);
            TemplateError err;
            built = BuildTemplate(*doc, st.contentDir, key, &err);
            st.loading.erase(key);
            if (!built) {
                st.lastError = err;
                log::Error("Template " + err.message);
                return nullptr;
            }
        } else if (auto glb = Resolve(path, {".glb", ".gltf"})) {
            gltf::ImportedModel im;
            gltf::GltfError ge;
            if (!gltf::ImportFile(*glb, {}, im, &ge)) {
                st.lastError = {TemplateErrorCode::ModelFailed, key + ": " + ge.message};
                log::Error("Model " + key + ": " + ge.message);
                return nullptr;
            }
            built = im.root;
        } else {
            // Leaves the last error alone, so LoadTemplate reports NotFound unless something more
            // precise was recorded.
            return nullptr;
        }
        // Resources takes ownership through shared_from_this as soon as this returns; the tree
        // is kept alive until then (one slot, reused by the next load, never torn down at exit).
        static auto* keep = new std::shared_ptr<GameObject>();
        *keep = built;
        return built.get();
    });
}

std::shared_ptr<Texture2D> BuiltinResources::LoadTexture(std::string_view path) {
    auto& s = St();
    // An expired entry falls through to a fresh load, which overwrites it below. Keys are the
    // paths as asked for, so "ui/icon" and "ui/icon.png" are cached separately.
    if (auto it = s.textures.find(path); it != s.textures.end())
        if (auto t = it->second.lock()) return t;
    auto file = Resolve(path, {".png", ".jpg", ".jpeg"});
    if (!file) return nullptr;
    std::string bytes;
    // Passes a limit of 64 MiB.
    if (!ReadFile(*file, bytes, 64u << 20)) return nullptr;
    auto t = std::make_shared<Texture2D>();
    if (!t->LoadImage(bytes.data(), bytes.size())) {
        log::Warning("Picture " + std::string(path) + " could not be decoded");
        return nullptr;
    }
    // The last part of the requested path, so "ui/icon" is named "icon" even when the file found
    // was icon.png.
    t->set_name(fs::path(std::string(path)).filename().string());
    s.textures[std::string(path)] = t;
    return t;
}

// Only the first clip of the file is used. Failures are not cached, so the next call tries the
// file again.
AnimationClipPtr BuiltinResources::LoadClip(std::string_view path) {
    auto& s = St();
    if (auto it = s.clips.find(path); it != s.clips.end()) return it->second;
    auto file = Resolve(path, {".glb", ".gltf"});
    if (!file) return nullptr;
    std::string bytes;
    if (!ReadFile(*file, bytes, 64u << 20)) return nullptr;
    GltfAnimResult r = LoadGltfAnimations(bytes.data(), bytes.size());
    // A read can succeed and still bring no clip, so the list and its first entry are checked
    // before front() is used.
    if (!r.ok() || r.clips.empty() || !r.clips.front()) {
        log::Warning("Clip " + std::string(path) + " could not be read" +
                     (r.message.empty() ? "" : ": " + r.message));
        return nullptr;
    }
    s.clips[std::string(path)] = r.clips.front();
    return r.clips.front();
}

// Not cached: each call reads the file again, with a limit of 16 MiB.
std::optional<std::string> BuiltinResources::LoadText(std::string_view path) {
    auto file = Resolve(path, {".json", ".txt"});
    if (!file) return std::nullopt;
    std::string text;
    if (!ReadFile(*file, text, 16u << 20)) return std::nullopt;
    return text;
}

// Textures still in use elsewhere live on, but a later load makes a second copy instead of sharing
// them.
void BuiltinResources::ClearCache() {
    St().textures.clear();
    St().clips.clear();
}

}  // namespace velk::templates
