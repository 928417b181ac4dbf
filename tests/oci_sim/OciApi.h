#pragma once

// The part of the Oracle Call Interface that the stand-in client library serves: the handle
// types, constants and function signatures as the OCI Programmer's Guide describes them. The
// stand-in implements these functions; its own test uses the types to call them through dlsym.

#include <cstddef>
#include <cstdint>

namespace ocisim {

using sword = int32_t;
using ub1 = uint8_t;
using ub2 = uint16_t;
using sb2 = int16_t;
using ub4 = uint32_t;
using sb4 = int32_t;
using OraText = unsigned char;

// Opaque handle types; the stand-in hands out pointers to its own handle objects.
struct OCIEnv;
struct OCIError;
struct OCIServer;
struct OCISvcCtx;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCISnapshot;

// Return codes.
constexpr sword OCI_SUCCESS = 0;
constexpr sword OCI_SUCCESS_WITH_INFO = 1;
constexpr sword OCI_NO_DATA = 100;
constexpr sword OCI_ERROR = -1;
constexpr sword OCI_INVALID_HANDLE = -2;

constexpr ub4 OCI_DEFAULT = 0;
constexpr ub4 OCI_THREADED = 1;

// Handle types.
constexpr ub4 OCI_HTYPE_ENV = 1;
constexpr ub4 OCI_HTYPE_ERROR = 2;
constexpr ub4 OCI_HTYPE_SVCCTX = 3;
constexpr ub4 OCI_HTYPE_STMT = 4;
constexpr ub4 OCI_HTYPE_BIND = 5;
constexpr ub4 OCI_HTYPE_DEFINE = 6;
constexpr ub4 OCI_HTYPE_SERVER = 8;
constexpr ub4 OCI_HTYPE_SESSION = 9;

// Attributes.
constexpr ub4 OCI_ATTR_SERVER = 6;
constexpr ub4 OCI_ATTR_SESSION = 7;
constexpr ub4 OCI_ATTR_ROW_COUNT = 9;
constexpr ub4 OCI_ATTR_PREFETCH_ROWS = 11;
constexpr ub4 OCI_ATTR_PREFETCH_MEMORY = 13;
constexpr ub4 OCI_ATTR_PARAM_COUNT = 18;
constexpr ub4 OCI_ATTR_USERNAME = 22;
constexpr ub4 OCI_ATTR_PASSWORD = 23;
constexpr ub4 OCI_ATTR_STMT_TYPE = 24;
constexpr ub4 OCI_ATTR_ROWS_FETCHED = 197;
constexpr ub4 OCI_ATTR_CALL_TIMEOUT = 531;

// Credentials and session modes.
constexpr ub4 OCI_CRED_RDBMS = 1;
constexpr ub4 OCI_CRED_EXT = 2;
constexpr ub4 OCI_SYSDBA = 0x2;
constexpr ub4 OCI_SYSOPER = 0x4;
constexpr ub4 OCI_STMT_CACHE = 0x40;

// Statement language, fetch orientation, statement types.
constexpr ub4 OCI_NTV_SYNTAX = 1;
constexpr ub4 OCI_V7_SYNTAX = 2;
constexpr ub4 OCI_V8_SYNTAX = 3;
constexpr ub2 OCI_FETCH_NEXT = 0x02;
constexpr ub2 OCI_STMT_SELECT = 1;
constexpr ub2 OCI_STMT_UPDATE = 2;
constexpr ub2 OCI_STMT_DELETE = 3;
constexpr ub2 OCI_STMT_INSERT = 4;

// External data types.
constexpr ub2 SQLT_CHR = 1;  // VARCHAR2: no terminator, length passed apart
constexpr ub2 SQLT_INT = 3;  // signed integer of 1, 2, 4 or 8 bytes
constexpr ub2 SQLT_STR = 5;  // null-terminated string

#ifdef _WIN32
#define OCI_SIM_API __declspec(dllexport)
#else
#define OCI_SIM_API __attribute__((visibility("default")))
#endif

extern "C" {

OCI_SIM_API sword OCIEnvCreate(OCIEnv** envhpp, ub4 mode, const void* ctxp,
                               void* (*malocfp)(void* ctxp, size_t size),
                               void* (*ralocfp)(void* ctxp, void* memptr, size_t newsize),
                               void (*mfreefp)(void* ctxp, void* memptr), size_t xtramemsz,
                               void** usrmempp);
OCI_SIM_API sword OCIEnvNlsCreate(OCIEnv** envhpp, ub4 mode, void* ctxp,
                                  void* (*malocfp)(void* ctxp, size_t size),
                                  void* (*ralocfp)(void* ctxp, void* memptr, size_t newsize),
                                  void (*mfreefp)(void* ctxp, void* memptr), size_t xtramemsz,
                                  void** usrmempp, ub2 charset, ub2 ncharset);
OCI_SIM_API sword OCIHandleAlloc(const void* parenth, void** hndlpp, ub4 type, size_t xtramem_sz,
                                 void** usrmempp);
OCI_SIM_API sword OCIHandleFree(void* hndlp, ub4 type);
OCI_SIM_API sword OCIAttrSet(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size,
                             ub4 attrtype, OCIError* errhp);
OCI_SIM_API sword OCIAttrGet(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep,
                             ub4 attrtype, OCIError* errhp);
OCI_SIM_API sword OCIServerAttach(OCIServer* srvhp, OCIError* errhp, const OraText* dblink,
                                  sb4 dblink_len, ub4 mode);
OCI_SIM_API sword OCIServerDetach(OCIServer* srvhp, OCIError* errhp, ub4 mode);
OCI_SIM_API sword OCISessionBegin(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt,
                                  ub4 mode);
OCI_SIM_API sword OCISessionEnd(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
OCI_SIM_API sword OCIStmtPrepare(OCIStmt* stmtp, OCIError* errhp, const OraText* stmt, ub4 stmt_len,
                                 ub4 language, ub4 mode);
OCI_SIM_API sword OCIStmtPrepare2(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp,
                                  const OraText* stmttext, ub4 stmt_len, const OraText* key,
                                  ub4 keylen, ub4 language, ub4 mode);
OCI_SIM_API sword OCIStmtRelease(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen,
                                 ub4 mode);
OCI_SIM_API sword OCIBindByPos(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position,
                               void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                               ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
OCI_SIM_API sword OCIDefineByPos(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp, ub4 position,
                                 void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* rlenp,
                                 ub2* rcodep, ub4 mode);
OCI_SIM_API sword OCIDefineArrayOfStruct(OCIDefine* defnp, OCIError* errhp, ub4 pvskip, ub4 indskip,
                                         ub4 rlskip, ub4 rcskip);
OCI_SIM_API sword OCIStmtExecute(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                 ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                 ub4 mode);
OCI_SIM_API sword OCIStmtFetch(OCIStmt* stmtp, OCIError* errhp, ub4 nrows, ub2 orientation,
                               ub4 mode);
OCI_SIM_API sword OCIStmtFetch2(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation,
                                sb4 fetchOffset, ub4 mode);
OCI_SIM_API sword OCIErrorGet(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                              OraText* bufp, ub4 bufsiz, ub4 type);

// Not part of OCI: the number of handles allocated and not yet freed (an environment frees the
// handles below it), so that a test can prove that its client frees everything it allocates.
OCI_SIM_API int oci_sim_live_handles(void);

}  // extern "C"

}  // namespace ocisim
