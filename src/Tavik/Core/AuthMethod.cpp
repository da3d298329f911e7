/*
 * Gives each authentication method its one-sentence Korean caption, which is both the translation
 * key and the text shown when no translation is found.
 */
#include "Tavik/Core/AuthMethod.h"

namespace tavik {

QString caption(AuthMethod value)
{
    // Stays null for a value outside the enumeration, which gives an empty caption.
    const char* text = nullptr;
    switch (value) {
    case AuthMethod::automatic:
        text = "Tavik이 기본 키를 모두 시도하고, 안 되면 창을 띄워 패스워드를 묻습니다.";
        break;
    case AuthMethod::keyFile:
        text = "지정한 키만 사용합니다. 기본 키는 시도하지 않습니다.";
        break;
    case AuthMethod::password:
        text = "키를 건너뛰고 패스워드로만 연결합니다.";
        break;
    }
    return text ? QCoreApplication::translate("Tavik", text) : QString();
}

} // namespace tavik
