#include "acquisition/windows_errors.h"

#include <cerrno>

namespace dalvex {

int32_t WindowsErrorFromErrno(int error) {
    switch (error) {
        case ENOENT:
        // A device node with no hardware behind it (the usual /dev/ttyS2 of a two-port PC)
        // fails to open with EIO, ENXIO or ENODEV: to the caller that port does not exist.
        case EIO:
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
        case DALVEX_ATTACH_NO_PORT: return "Erro abrindo porta de comunicação especificada.";
        case DALVEX_ATTACH_INVALID_PORT: return "Porta de comunicação inválida.";
        case DALVEX_ATTACH_TOO_MANY_FILES: return "Muitos arquivos abertos.";
        case DALVEX_ATTACH_ACCESS_DENIED: return "Acesso a porta de comunicação não permitido.";
        case DALVEX_ATTACH_SETTINGS_FAILED: return "Erro setando parâmetros de comunicação.";
        case DALVEX_ATTACH_TIMEOUTS_FAILED: return "Erro setando timeout de comunicação.";
        case DALVEX_ATTACH_EMPTY_FILE: return "Arquivo vazio.";
        case DALVEX_ATTACH_DISK_FULL: return "Disco cheio.";
        case DALVEX_ATTACH_INVALID_INPUT: return "Input inválido.";
        default: return "Erro Genérico.";
    }
}

}  // namespace dalvex
