#pragma once

// Our own declarations of the part of the Oracle Call Interface that Pelicote uses. The client
// library is loaded at run time (OciLibrary.h), so nothing here is linked against: these are the
// C types, constants and function-pointer types through which the loaded symbols are called.
// Signatures and values follow Oracle's OCI Programmer's Guide.

#include <cstddef>
#include <cstdint>

namespace pelicote::oci {

// OCI's scalar types.
using sword = int;
using ub4 = std::uint32_t;
using sb4 = std::int32_t;
using ub2 = std::uint16_t;
using sb2 = std::int16_t;
using OraText = unsigned char;

// Opaque handle types; only pointers to them are ever held.
struct OCIEnv;
struct OCIError;
struct OCISvcCtx;
struct OCIServer;
struct OCISession;
struct OCIStmt;
struct OCIBind;
struct OCIDefine;
struct OCISnapshot;

// Return codes.
inline constexpr sword OCI_SUCCESS = 0;
inline constexpr sword OCI_SUCCESS_WITH_INFO = 1;
inline constexpr sword OCI_NO_DATA = 100;
inline constexpr sword OCI_ERROR = -1;
inline constexpr sword OCI_INVALID_HANDLE = -2;
inline constexpr sword OCI_NEED_DATA = 99;
inline constexpr sword OCI_STILL_EXECUTING = -3123;

// Modes.
inline constexpr ub4 OCI_DEFAULT = 0;
inline constexpr ub4 OCI_SYSDBA = 2;  // OCISessionBegin mode

// Handle types.
inline constexpr ub4 OCI_HTYPE_ENV = 1;
inline constexpr ub4 OCI_HTYPE_ERROR = 2;
inline constexpr ub4 OCI_HTYPE_SVCCTX = 3;
inline constexpr ub4 OCI_HTYPE_STMT = 4;
inline constexpr ub4 OCI_HTYPE_SERVER = 8;
inline constexpr ub4 OCI_HTYPE_SESSION = 9;

// Attributes.
inline constexpr ub4 OCI_ATTR_SERVER = 6;
inline constexpr ub4 OCI_ATTR_SESSION = 7;
inline constexpr ub4 OCI_ATTR_USERNAME = 22;
inline constexpr ub4 OCI_ATTR_PASSWORD = 23;
inline constexpr ub4 OCI_ATTR_ROWS_FETCHED = 197;
// On a service context, ub4 milliseconds: the longest one round trip may take (Oracle Client
// 18c and later; an older client refuses it with ORA-24315).
inline constexpr ub4 OCI_ATTR_CALL_TIMEOUT = 531;

// Credentials, statement syntax, fetch orientation.
inline constexpr ub4 OCI_CRED_RDBMS = 1;
inline constexpr ub4 OCI_NTV_SYNTAX = 1;
inline constexpr ub2 OCI_FETCH_NEXT = 2;

// External data types.
inline constexpr ub2 SQLT_INT = 3;
inline constexpr ub2 SQLT_STR = 5;  // null-terminated string

// Character set id of AL32UTF8 (NLS_CHARSET_ID('AL32UTF8')), for OCIEnvNlsCreate's charset and
// ncharset: text then travels as UTF-8 whatever NLS_LANG says.
inline constexpr ub2 AL32UTF8_ID = 873;
// Bytes one character may take in AL32UTF8.
inline constexpr std::size_t AL32_UTF8_MAX_BYTES = 4;

extern "C" {
// OCIEnvCreate with the client's character sets given: charset for CHAR data, ncharset for
// NCHAR data; 0 takes them from NLS_LANG and NLS_NCHAR.
using OCIEnvNlsCreateFn = sword (*)(OCIEnv** envhpp, ub4 mode, void* ctxp,
                                    void* (*malocfp)(void* ctxp, std::size_t size),
                                    void* (*ralocfp)(void* ctxp, void* memptr, std::size_t newsize),
                                    void (*mfreefp)(void* ctxp, void* memptr),
                                    std::size_t xtramemsz, void** usrmempp, ub2 charset,
                                    ub2 ncharset);
using OCIHandleAllocFn = sword (*)(const void* parenth, void** hndlpp, ub4 type,
                                   std::size_t xtramem_sz, void** usrmempp);
using OCIHandleFreeFn = sword (*)(void* hndlp, ub4 type);
using OCIAttrSetFn = sword (*)(void* trgthndlp, ub4 trghndltyp, void* attributep, ub4 size,
                               ub4 attrtype, OCIError* errhp);
using OCIAttrGetFn = sword (*)(const void* trgthndlp, ub4 trghndltyp, void* attributep, ub4* sizep,
                               ub4 attrtype, OCIError* errhp);
using OCIServerAttachFn = sword (*)(OCIServer* srvhp, OCIError* errhp, const OraText* dblink,
                                    sb4 dblink_len, ub4 mode);
using OCIServerDetachFn = sword (*)(OCIServer* srvhp, OCIError* errhp, ub4 mode);
using OCISessionBeginFn = sword (*)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 credt,
                                    ub4 mode);
using OCISessionEndFn = sword (*)(OCISvcCtx* svchp, OCIError* errhp, OCISession* usrhp, ub4 mode);
using OCIStmtPrepare2Fn = sword (*)(OCISvcCtx* svchp, OCIStmt** stmthp, OCIError* errhp,
                                    const OraText* stmttext, ub4 stmt_len, const OraText* key,
                                    ub4 keylen, ub4 language, ub4 mode);
using OCIStmtReleaseFn = sword (*)(OCIStmt* stmthp, OCIError* errhp, const OraText* key, ub4 keylen,
                                   ub4 mode);
using OCIBindByPosFn = sword (*)(OCIStmt* stmtp, OCIBind** bindpp, OCIError* errhp, ub4 position,
                                 void* valuep, sb4 value_sz, ub2 dty, void* indp, ub2* alenp,
                                 ub2* rcodep, ub4 maxarr_len, ub4* curelep, ub4 mode);
using OCIDefineByPosFn = sword (*)(OCIStmt* stmtp, OCIDefine** defnpp, OCIError* errhp,
                                   ub4 position, void* valuep, sb4 value_sz, ub2 dty, void* indp,
                                   ub2* rlenp, ub2* rcodep, ub4 mode);
using OCIStmtExecuteFn = sword (*)(OCISvcCtx* svchp, OCIStmt* stmtp, OCIError* errhp, ub4 iters,
                                   ub4 rowoff, const OCISnapshot* snap_in, OCISnapshot* snap_out,
                                   ub4 mode);
using OCIStmtFetch2Fn = sword (*)(OCIStmt* stmthp, OCIError* errhp, ub4 nrows, ub2 orientation,
                                  sb4 fetchOffset, ub4 mode);
using OCIErrorGetFn = sword (*)(void* hndlp, ub4 recordno, OraText* sqlstate, sb4* errcodep,
                                OraText* bufp, ub4 bufsiz, ub4 type);
}

// The entry points of one loaded client library. Every member is set once loading succeeds.
struct Functions {
    OCIEnvNlsCreateFn OCIEnvNlsCreate = nullptr;
    OCIHandleAllocFn OCIHandleAlloc = nullptr;
    OCIHandleFreeFn OCIHandleFree = nullptr;
    OCIAttrSetFn OCIAttrSet = nullptr;
    OCIAttrGetFn OCIAttrGet = nullptr;
    OCIServerAttachFn OCIServerAttach = nullptr;
    OCIServerDetachFn OCIServerDetach = nullptr;
    OCISessionBeginFn OCISessionBegin = nullptr;
    OCISessionEndFn OCISessionEnd = nullptr;
    OCIStmtPrepare2Fn OCIStmtPrepare2 = nullptr;
    OCIStmtReleaseFn OCIStmtRelease = nullptr;
    OCIBindByPosFn OCIBindByPos = nullptr;
    OCIDefineByPosFn OCIDefineByPos = nullptr;
    OCIStmtExecuteFn OCIStmtExecute = nullptr;
    OCIStmtFetch2Fn OCIStmtFetch2 = nullptr;
    OCIErrorGetFn OCIErrorGet = nullptr;
};

}  // namespace pelicote::oci
