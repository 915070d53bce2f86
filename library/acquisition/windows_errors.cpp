/*
 * Translates failure numbers between the numbering schemes of the library and into Portuguese text
 * for the user. Each function is a pure lookup that keeps no state, so any thread may call it in
 * any order. Opening a port uses the errno translation and the two lookups by attach result, one
 * giving the text and one the public error code. A failed TCP connection uses the last two, whose
 * results SocketLink::Connect passes together to ReportError.
 */
#include "acquisition/windows_errors.h"

#include <cerrno>

namespace dalvex {

// Gives the positive Windows number; the attach codes are negated ones. Call it only after a
// failure: an errno of 0 has no case and comes back as kErrorGenFailure.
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
        // A non-blocking lock attempt on a file held elsewhere fails with this value, so a port in
        // use reads as access denied. EAGAIN is the same number on Linux; a case of its own would
        // not compile.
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

// Returns string literals, which the caller must not free. Meant for failures only, since a result
// without a case, 0 included, gets the generic text.
const char* AttachErrorText(int32_t result) {
    switch (result) {
        case DALVEX_ATTACH_NO_PORT:
            return "Erro abrindo porta de comunicação especificada.";
        case DALVEX_ATTACH_INVALID_PORT:
            return "Porta de comunicação inválida.";
        case DALVEX_ATTACH_TOO_MANY_FILES:
            return "Muitos arquivos abertos.";
        case DALVEX_ATTACH_ACCESS_DENIED:
            return "Acesso a porta de comunicação não permitido.";
        case DALVEX_ATTACH_SETTINGS_FAILED:
            return "Erro setando parâmetros de comunicação.";
        case DALVEX_ATTACH_TIMEOUTS_FAILED:
            return "Erro setando timeout de comunicação.";
        case DALVEX_ATTACH_EMPTY_FILE:
            return "Arquivo vazio.";
        case DALVEX_ATTACH_DISK_FULL:
            return "Disco cheio.";
        case DALVEX_ATTACH_INVALID_INPUT:
            return "Input inválido.";
        default:
            return "Erro Genérico.";
    }
}

int32_t AttachErrorCode(int32_t result) {
    switch (result) {
        case DALVEX_ATTACH_NO_PORT:
            return DALVEX_ERROR_PORT_NOT_FOUND;
        case DALVEX_ATTACH_INVALID_PORT:
            return DALVEX_ERROR_PORT_INVALID;
        case DALVEX_ATTACH_TOO_MANY_FILES:
            return DALVEX_ERROR_TOO_MANY_FILES;
        case DALVEX_ATTACH_ACCESS_DENIED:
            return DALVEX_ERROR_PORT_ACCESS_DENIED;
        case DALVEX_ATTACH_SETTINGS_FAILED:
            return DALVEX_ERROR_PORT_SETTINGS_FAILED;
        case DALVEX_ATTACH_TIMEOUTS_FAILED:
            return DALVEX_ERROR_PORT_TIMEOUTS_FAILED;
        case DALVEX_ATTACH_INVALID_INPUT:
            return DALVEX_ERROR_INVALID_ARGUMENT;
        // The empty-file and disk-full results have their own text in AttachErrorText but share
        // this general code.
        default:
            return DALVEX_ERROR_PORT_OPEN_FAILED;
    }
}

const char* WinsockErrorWords(int32_t error) {
    switch (error) {
        case 10004:
            return "chamada interrompida";
        case 10013:
            return "permissão negada";
        // Also what a system error without a Windows Sockets counterpart ends up as.
        case 10022:
            return "argumento inválido";
        case 10024:
            return "muitos arquivos abertos";
        case 10035:
            return "operação ainda em andamento";
        case 10048:
            return "endereço já em uso";
        case 10049:
            return "endereço inválido";
        case 10050:
            return "rede fora do ar";
        case 10051:
            return "rede inalcançável";
        case 10052:
            return "conexão perdida com a rede";
        case 10053:
            return "conexão abortada";
        case 10054:
            return "conexão fechada pela balança";
        case 10055:
            return "sem memória para a conexão";
        case 10057:
            return "não conectado";
        case 10058:
            return "conexão já encerrada";
        case 10060:
            return "tempo esgotado sem resposta";
        case 10061:
            return "conexão recusada";
        case 10064:
            return "máquina fora do ar";
        case 10065:
            return "máquina inalcançável";
        case 11001:
            return "nome de máquina desconhecido";
        default:
            // Callers must check for null before building a string from the result; Connect puts
            // an empty string in its place.
            return nullptr;
    }
}

// Keeps the number in the text, so an error that WinsockErrorWords has no words for can still be
// identified: 10060 gives "Ocorreu o erro 10060 durante a conexão."
std::string ConnectionErrorText(int32_t error) {
    return "Ocorreu o erro " + std::to_string(error) + " durante a conexão.";
}

}  // namespace dalvex
