/* The public header as a C11 client sees it (the same file is also built as C++): its types,
   named constants and C-named functions, called through libDalvex.so. Exits 0 when every
   check holds, else prints the failed checks. */
#include <stdio.h>
#include <string.h>

#include "dalvex/Dalvex.h"

static int g_failures = 0;

#define CHECK(condition)                                                            \
    do {                                                                            \
        if (!(condition)) {                                                         \
            fprintf(stderr, "%s:%d: failed: %s\n", __FILE__, __LINE__, #condition); \
            ++g_failures;                                                           \
        }                                                                           \
    } while (0)

int main(void) {
    char text[101];
    HANDLE handle = 0;
    bool stopped;
    DalvexModelInfo info;

    CHECK(sizeof(bool) == 1);
    CHECK(sizeof(HANDLE) == sizeof(void*));
    CHECK(GetScaleRecordCount() > 0);
    CHECK(DALVEX_SLOT_COUNT == 8);

    /* A failed AttachScale leaves INVALID_HANDLE_VALUE in the variable. */
    CHECK(AttachScale(&handle, 0, 9600, 8, 0, 0) == DALVEX_ATTACH_INVALID_PORT);
    CHECK(handle == INVALID_HANDLE_VALUE);
    CHECK(AttachScale(NULL, 1, 9600, 8, 0, 0) == DALVEX_ATTACH_INVALID_INPUT);
    CHECK(DettachScale(&handle) == 0);

    CHECK(ObtemInformacao(8, DALVEX_FIELD_STATUS) == DALVEX_NO_VALUE);
    ObtemMsgErro(text);
    CHECK(strcmp(text, "O número da balança deve estar entre 0 e 7.") == 0);
    CHECK(ObtemInformacao(0, DALVEX_FIELD_NET) == DALVEX_NO_VALUE);
    ObtemMsgErro(text);
    CHECK(strcmp(text, "Balança não foi inicializada.") == 0);
    /* The calling thread's record: its code and its text; null text or no room, the code. */
    CHECK(ObtemUltimoErro(text, (int32_t)sizeof text) == DALVEX_ERROR_NOT_STARTED);
    CHECK(strcmp(text, "Balança não foi inicializada.") == 0);
    CHECK(ObtemUltimoErro(NULL, 0) == DALVEX_ERROR_NOT_STARTED);

    CHECK(!IniciaLeitura(8));
    ObtemMsgErro(text);
    CHECK(strcmp(text, "O número da balança deve estar entre 0 e 7.") == 0);
    CHECK(DALVEX_LINK_OPENING == 3 && DALVEX_LINK_RECONNECTING == 2);

    stopped = FinalizaLeitura(0);
    CHECK(stopped);
    CHECK(ObtemUltimoErro(text, (int32_t)sizeof text) == DALVEX_ERROR_NONE && text[0] == '\0');
    CHECK(DALVEX_FIELD_COUNT_OF_FIELDS == 12 && DALVEX_FIELD_EXPIRY_DATE == 11);
    CHECK(DALVEX_STATUS_STABLE == 2 && DALVEX_STATUS_NO_READING == -1000);

    ObtemNomeBalanca(9, text);
    CHECK(strcmp(text, "Zantor - TAVRO C ou SELVO") == 0);

    /* A model's description, as a C client declares and sizes it. */
    info.size = sizeof info;
    CHECK(ObtemDescricaoModelo(9, &info));
    CHECK(info.size == sizeof info && strcmp(info.name, text) == 0);
    CHECK(info.link == DALVEX_LINK_SERIAL);
    CHECK((info.commands & DALVEX_COMMAND_PRICE) != 0 && strcmp(info.decoder, "ReadHW") == 0);
    CHECK((info.fields & DALVEX_FIELD_BIT(DALVEX_FIELD_UNIT_PRICE)) != 0);
    CHECK(!ObtemDescricaoModelo(GetScaleRecordCount(), &info));
    return g_failures == 0 ? 0 : 1;
}
