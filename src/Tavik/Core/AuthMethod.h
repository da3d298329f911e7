#pragma once
#include "Tavik/Core/CatalogueEnum.h"

namespace tavik {

enum class AuthMethod { automatic, keyFile, password };

template <> struct EnumTraits<AuthMethod> {
    static constexpr std::array<EnumCase<AuthMethod>, 3> cases{{
        {AuthMethod::automatic, "automatic", "자동"},
        {AuthMethod::keyFile, "keyFile", "키 파일"},
        {AuthMethod::password, "password", "패스워드"},
    }};
};

// One sentence shown beside the method's picker, localised like the title.
QString caption(AuthMethod value);

} // namespace tavik
