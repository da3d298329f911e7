#include "Tavik/Embedded/ErrorDescription.h"

#include "Tavik/Embedded/EmbeddedTransportError.h"
#include "Tavik/Transport/TransportError.h"

namespace tavik {

QString describeError(std::exception_ptr error)
{
    try {
        std::rethrow_exception(error);
    } catch (const EmbeddedTransportError& e) {
        return e.errorDescription();
    } catch (const TransportError& e) {
        return e.localizedDescription();
    } catch (const std::exception& e) {
        return QString::fromUtf8(e.what());
    } catch (...) {
    }
    return QStringLiteral("?");
}

} // namespace tavik
