"""Loading libDalvex.so and declaring every export's argument and result types."""

import ctypes
import ctypes.util
import os

# Names of the exports that carry C++ names: the mangled name encodes the parameter list
# (HANDLE* and five char*).
READ_QMT_COUNTING_SYMBOL = "_Z16ReadQMTContadoraPPvPcS1_S1_S1_S1_"
READ_LD2052_SYMBOL = "_Z10ReadLD2052PPvPcS1_S1_S1_S1_"

_HANDLE = ctypes.c_void_p
_HANDLE_P = ctypes.POINTER(_HANDLE)
_TEXT = ctypes.c_char_p  # a caller-owned buffer (create_string_buffer) or an input text
_I32 = ctypes.c_int32
_I32_P = ctypes.POINTER(_I32)
_BOOL = ctypes.c_bool
_U8 = ctypes.c_uint8



class DalvexReading(ctypes.Structure):
    """A slot's latest reading as one record (DalvexReading of the header)."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("linkState", ctypes.c_int32),
        ("status", ctypes.c_int32),
        ("decimals", ctypes.c_int32),
        ("sequence", ctypes.c_uint64),
        ("timeMs", ctypes.c_int64),
        ("values", ctypes.c_double * 12),
        ("gross", ctypes.c_char * 9),
        ("tare", ctypes.c_char * 9),
        ("net", ctypes.c_char * 9),
        ("unit", ctypes.c_char * 3),
        ("count", ctypes.c_char * 6),
        ("productCode", ctypes.c_char * 7),
        ("unitPrice", ctypes.c_char * 7),
        ("totalPrice", ctypes.c_char * 7),
        ("averageWeight", ctypes.c_char * 9),
        ("manufactureDate", ctypes.c_char * 7),
        ("expiryDate", ctypes.c_char * 7),
        ("linkProblem", ctypes.c_char * 256),
    ]


class DalvexModelInfo(ctypes.Structure):
    """A model of the catalogue as the library describes it (DalvexModelInfo of the header)."""
    _fields_ = [
        ("size", ctypes.c_uint32),
        ("model", ctypes.c_int32),
        ("name", ctypes.c_char * 64),
        ("dataBits", ctypes.c_uint8),
        ("parity", ctypes.c_uint8),
        ("stopBits", ctypes.c_uint8),
        ("exchange", ctypes.c_uint8),
        ("fields", ctypes.c_uint32),
        ("commands", ctypes.c_uint32),
        ("decoder", ctypes.c_char * 32),
        ("link", ctypes.c_uint8),
        ("harmlessRequest", ctypes.c_uint8),
        ("reserved", ctypes.c_uint8 * 2),
    ]


class DalvexTraceRecord(ctypes.Structure):
    """One read or write of a traced slot or port (DalvexTraceRecord of the header)."""
    _fields_ = [
        ("sequence", ctypes.c_uint64),
        ("timeMs", ctypes.c_int64),
        ("direction", ctypes.c_int32),
        ("length", ctypes.c_uint32),
        ("data", ctypes.c_uint8 * 64),
    ]


# name: (result type, argument types)
_PROTOTYPES = {
    "InicializaLeitura": (_BOOL, [_I32]),
    "IniciaLeitura": (_BOOL, [_I32]),
    "FinalizaLeitura": (_BOOL, [_I32]),
    "ObtemInformacao": (ctypes.c_double, [_I32, _I32]),
    "EnviaPrecoHW": (_BOOL, [_I32, ctypes.c_double]),
    "ZeraBalanca": (_BOOL, [_I32]),
    "TaraBalanca": (_BOOL, [_I32]),
    "ObtemLeitura": (_BOOL, [_I32, ctypes.POINTER(DalvexReading)]),
    "AtivaRastreio": (_BOOL, [_I32, _BOOL]),
    "ObtemRastreio": (_I32, [_I32, ctypes.c_uint64, ctypes.POINTER(DalvexTraceRecord), _I32]),
    "AtivaRastreioPorta": (_BOOL, [_HANDLE_P, _BOOL]),
    "ObtemRastreioPorta": (
        _I32, [_HANDLE_P, ctypes.c_uint64, ctypes.POINTER(DalvexTraceRecord), _I32]),
    "ObtemMsgErro": (None, [_TEXT]),
    "ObtemUltimoErro": (_I32, [_TEXT, _I32]),
    "ObtemNomeBalanca": (None, [_I32, _TEXT]),
    "GetScaleRecordCount": (_I32, []),
    "ObtemDescricaoModelo": (_BOOL, [_I32, ctypes.POINTER(DalvexModelInfo)]),
    "ExibeMsgErro": (_I32, [ctypes.c_void_p]),
    "ConfiguraBalanca": (_BOOL, [_I32, ctypes.c_void_p]),
    "AttachScale": (_I32, [_HANDLE_P, _I32, _I32, _U8, _U8, _U8]),
    "AttachHidScale": (_I32, [_HANDLE_P, _I32]),
    "DettachScale": (_I32, [_HANDLE_P]),
    "ReadScale": (_I32, [_HANDLE_P, _I32, _TEXT, _TEXT, _TEXT, _TEXT]),
    "SalvaParametrosBalancaEthernet": (_BOOL, [_I32, _I32, _I32, _I32, _I32, _TEXT, _I32]),
    "SalvaParametrosBalanca": (_BOOL, [_I32, _I32, _I32, _I32]),
    "ObtemParametrosBalancaEthernet": (
        _BOOL, [_I32, _I32_P, _I32_P, _I32_P, _I32_P, _TEXT, _I32_P]),
    "ObtemParametrosBalanca": (_BOOL, [_I32, _I32_P, _I32_P, _I32_P]),
    "PortaJaExiste": (_BOOL, [_I32, _I32]),
    "ReadHW": (_I32, [_HANDLE_P, _TEXT, _TEXT, _TEXT, _TEXT]),
    "WriteHW": (_I32, [_HANDLE_P, _TEXT]),
    "ReadZQ": (_I32, [_HANDLE_P] + [_TEXT] * 8),
    "ReadQMR": (_I32, [_HANDLE_P] + [_TEXT] * 5),
}
# Python names for the C++-named exports.
_CXX_PROTOTYPES = {
    "ReadQMTContadora": (READ_QMT_COUNTING_SYMBOL, _I32, [_HANDLE_P] + [_TEXT] * 5),
    "ReadLD2052": (READ_LD2052_SYMBOL, _I32, [_HANDLE_P] + [_TEXT] * 5),
}


class Library:
    """libDalvex.so with every export declared; exports are attributes under their C names
    (ReadQMTContadora and ReadLD2052 under these names too)."""

    def __init__(self, path):
        self.path = path
        self._dll = ctypes.CDLL(path)
        for name, (restype, argtypes) in _PROTOTYPES.items():
            function = getattr(self._dll, name)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)
        for name, (symbol, restype, argtypes) in _CXX_PROTOTYPES.items():
            function = getattr(self._dll, symbol)
            function.restype = restype
            function.argtypes = argtypes
            setattr(self, name, function)


def find_library():
    """The path or name to load: $DALVEX_LIBRARY, else what the system's loader knows."""
    configured = os.environ.get("DALVEX_LIBRARY")
    if configured:
        return configured
    return ctypes.util.find_library("Dalvex") or "libDalvex.so.0"


_library = None


def library():
    """The loaded library (loaded on first use)."""
    global _library
    if _library is None:
        path = find_library()
        try:
            _library = Library(path)
        except OSError as error:
            raise OSError(
                f"cannot load the Dalvex library ({path}): {error}; install libdalvex0 or "
                "set DALVEX_LIBRARY to the path of libDalvex.so") from error
    return _library
