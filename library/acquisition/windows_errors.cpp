#include "acquisition/windows_errors.h"

#include <cerrno>

namespace dalvex {

int32_t WindowsErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        case ENXIO:
        case ENODEV:
            return kErrorFileNotFound;
        case ENOTDIR:
        case ELOOP:
        case ENAMETOOLONG:
            return kErrorPathNotFound;
        case EMFILE:
        case ENFILE:
            return kErrorTooManyOpenFiles;
        case EACCES:
        case EPERM:
        case EBUSY:
        case EWOULDBLOCK:
        case EISDIR:
        case EROFS:
            return kErrorAccessDenied;
        case ENOSPC:
            return 112;  // ERROR_DISK_FULL
        case ENOMEM:
            return 8;  // ERROR_NOT_ENOUGH_MEMORY
        case EINVAL:
            return 87;  // ERROR_INVALID_PARAMETER
        default:
            return kErrorGenFailure;
    }
}

const char* AttachErrorText(int32_t result) {
    switch (result) {
        case -2: return "Erro abrindo porta de comunicação especificada.";
        case -3: return "Porta de comunicação inválida.";
        case -4: return "Muitos arquivos abertos.";
        case -5: return "Acesso a porta de comunicação não permitido.";
        case -6: return "Erro setando parâmetros de comunicação.";
        case -7: return "Erro setando timeout de comunicação.";
        case -100: return "Arquivo vazio.";
        case -101: return "Disco cheio.";
        case -106: return "Input inválido.";
        default: return "Erro Genérico.";
    }
}

}  // namespace dalvex
