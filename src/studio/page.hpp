// The studio's page: one HTML file with its style and script inline. It asks the server for
// everything it shows (the state, previews, layer pictures), sending the token of its own
// URL with every request, and puts texts from the workspace into the page as text only.
#pragma once

#include <string_view>

namespace tessellor::studio {

std::string_view StudioPage();

}  // namespace tessellor::studio
