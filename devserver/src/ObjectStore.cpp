#include "State.h"
namespace velk::devserver {
bool State::IsObjectStoreRequest(const HttpRequest&) const { return true; }
HttpResponse State::HandleObjectStore(const HttpRequest&) { return HttpResponse::Text(501, "text/plain", "todo"); }
}
