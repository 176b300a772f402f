// Apart from the handlers, so that what needs the layer's builder (and with it
// GTK) stays out of the programs that only drive the handlers.
#include <string>
#include <utility>

#include "desktop/protocols/responses.h"
#include "desktop/protocols/schemes.h"

namespace pv::protocols {


void register_schemes(shell::Builder& builder, ContextLookup lookup) {
    builder.scheme(std::string(k_pvfile), scheme_handler(std::string(k_pvfile), lookup))
        .scheme(std::string(k_pvthumb), scheme_handler(std::string(k_pvthumb), lookup))
        .scheme(std::string(k_pvasset), scheme_handler(std::string(k_pvasset), std::move(lookup)));
}

}  // namespace pv::protocols
