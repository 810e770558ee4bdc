#pragma once
// Built-in resources by path. A template is an object tree kept outside every scene (no
// lifecycle runs on it); Instantiate makes deep copies of it. Templates come from builders
// registered in code or from loaders (content folder readers) registered by later modules.
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace velk {

class GameObject;

class Resources {
public:
    /// Builds the template object tree for a path. The builder makes its objects with
    /// Resources::NewTemplateObject.
    using Builder = std::function<GameObject*()>;
    /// A fallback that can make templates for paths no builder knows (returns null when unknown).
    using Loader = std::function<GameObject*(std::string_view path)>;

    static void RegisterTemplate(std::string path, Builder builder);
    static void AddLoader(Loader loader);
    /// The template at `path`, built on first use; null when no builder or loader knows it.
    static GameObject* Load(std::string_view path);
    /// Load + Instantiate, parented under `parent` when given.
    static GameObject* Instantiate(std::string_view path, class Transform* parent = nullptr);
    /// A detached object (outside every scene) for template building; children are created
    /// with GameObject::Create(name, parent->transform()).
    static GameObject* NewTemplateObject(std::string name);
    static void Reset();
};

/// Settings store: a persistent key-value file (JSON), replaced atomically on every write.
class Settings {
public:
    /// Opens (or starts) the store at `path`. An unreadable file starts empty.
    static void Open(const std::string& path);
    static const std::string& Path();
    static bool HasKey(std::string_view key);
    static std::string GetString(std::string_view key, std::string_view fallback = "");
    static int GetInt(std::string_view key, int fallback = 0);
    static float GetFloat(std::string_view key, float fallback = 0.0f);
    /// Each write is saved at once; returns false when the file could not be written.
    static bool SetString(std::string_view key, std::string_view value);
    static bool SetInt(std::string_view key, int value);
    static bool SetFloat(std::string_view key, float value);
    static bool DeleteKey(std::string_view key);
    static bool DeleteAll();
    static void Reset();
};

/// The app data directory (persistent data path) and the content directory.
class AppPaths {
public:
    static void SetDataDirectory(std::string dir);
    static const std::string& DataDirectory();
    static void SetContentDirectory(std::string dir);
    static const std::string& ContentDirectory();
    /// DataDirectory joined with a relative path.
    static std::string InData(std::string_view relative);
};

/// Writes a whole file atomically: a temporary file in the same folder, flushed, then renamed.
bool WriteFileAtomic(const std::string& path, std::string_view bytes);
/// Reads a whole file, refusing files larger than `maxBytes`.
bool ReadFile(const std::string& path, std::string& out, size_t maxBytes = 64u << 20);

}  // namespace velk
