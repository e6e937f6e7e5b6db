// Every message text of the kit, in one place, exactly as it is shown.
// The texts are UTF-8 here; kit/console converts them for the terminal.
#pragma once

// Handle and header.
inline constexpr const char MSG_NO_MEMORY_HANDLE[] = "基本情報を格納するﾒﾓﾘが確保出来ません";
inline constexpr const char MSG_NO_MEMORY_STRIP_STATE[] = "ｽﾄﾘｯﾌﾟ情報を格納するﾒﾓﾘが確保出来ません";
inline constexpr const char MSG_BAD_OPEN_MODE[] = "実装されてないｵｰﾌﾟﾝﾊﾟﾗﾒｰﾀが指定されました";
inline constexpr const char MSG_NOT_TIFF[] = "このﾌｧｲﾙはTIFFとして認識出来ません";
inline constexpr const char MSG_NO_MEMORY_IFD[] = "IFDﾘｽﾄを格納するﾒﾓﾘが確保出来ません";
inline constexpr const char MSG_NO_MEMORY_TAG_LIST[] = "Tag ﾃﾞｰﾀﾘｽﾄを格納するﾒﾓﾘが確保出来ません";
inline constexpr const char MSG_NO_BYTE_ORDER_MARK[] = "ﾊﾞｲﾄｵｰﾀﾞｰﾏｰｶが検出出来ません";
inline constexpr const char MSG_HEADER_WRITE[] = "TIFFﾍｯﾀﾞ情報が出力できません";
inline constexpr const char MSG_BAD_BYTE_ORDER[] = "未定義のﾊﾞｲﾄｵｰﾀﾞｰが指定されました";
// The file is there but cannot be read (no permission, a directory).
inline constexpr const char MSG_FILE_UNREADABLE[] = "指定されたﾌｧｲﾙが読み込めません";
// Detail line of an open failure: the file name and the system's reason.
inline constexpr const char DETAIL_OPEN[] = "%s: %s";  // file name, reason

// Directory.
inline constexpr const char MSG_IFD_POSITION[] = "IFDの位置が誤っています( %08lX )";  // position
inline constexpr const char MSG_IFD_STRUCTURE[] = "IFDの構造が誤っています";
inline constexpr const char MSG_TAG_ID_READ[] = "Tag ID が読み込めません";
inline constexpr const char MSG_BAD_TYPE[] = "TIFF Rev6.0ではこのﾀｲﾌﾟは利用されていません";
inline constexpr const char MSG_INTERNAL[] = "内部処理にｴﾗｰが発生しました";
inline constexpr const char MSG_COLOUR_MAP_BUFFER[] = "ColorMapﾊﾞｯﾌｧが確保できません";
inline constexpr const char MSG_TAG_WRITE[] = "Tag が出力できません";
inline constexpr const char MSG_COLOUR_MAP_WRITE[] = "ColorMapが出力できません";
inline constexpr const char MSG_NO_MEMORY_TAG_DATA[] = "Tag ﾃﾞｰﾀﾘｽﾄを作成するﾒﾓﾘが確保出来ません";
inline constexpr const char MSG_FILE_WRITE[] = "ﾌｧｲﾙへ書き出し出来ません";
inline constexpr const char MSG_OUTPUT_MALFORMED[] = "出力ﾌｧｲﾙの構成が異常です";
inline constexpr const char MSG_TAGIMG_LIVE[] = "未解放のTAGIMG構造体が存在します。ﾌﾟﾛｸﾞﾗﾑを確認してください";

// Colour map and look-up arrays.
inline constexpr const char MSG_NO_COLOUR_MAP[] = "ColorMapは登録されてません";
inline constexpr const char MSG_CANNOT_DISPLAY[] = "この形式のﾃﾞｰﾀは表示出来ません";
inline constexpr const char MSG_COLOUR_MAP_READ[] = "ColorMapが読み込めません";
inline constexpr const char MSG_COLOUR_MAP_SHORT[] = "ColorMapが途中で終わっています";
inline constexpr const char MSG_NO_MEMORY_CLUT[] = "CLUT用ﾒﾓﾘが確保できません";

// Strips.
inline constexpr const char MSG_TOO_MANY_STRIPS[] = "strip数が多すぎます。このﾌｧｲﾙは変換できません";
inline constexpr const char MSG_FILE_STRUCTURE[] = "fileの構造に異常があるか、内部でｴﾗｰが発生しました";
inline constexpr const char MSG_NO_INTERNAL_BUFFER[] = "内部ﾊﾞｯﾌｧが取得できません";
// Detail line after MSG_NO_INTERNAL_BUFFER when the temporary strip file
// could not be made or filled.
inline constexpr const char DETAIL_TEMP_FILE[] = "一時ﾌｧｲﾙを %s に作成できません: %s";  // directory, reason

// Writing side.
inline constexpr const char MSG_BAD_BIT_COUNT[] = "指定されたbit数には対応していません";
inline constexpr const char MSG_BAD_CLUT[] = "CLUTの構造が TIFF Rev6.0 の規約からはずれています";

// Tag queries and classification.
inline constexpr const char MSG_TAG_TYPE_UNSUPPORTED[] = "この形式のTAGはｻﾎﾟｰﾄしてません";
inline constexpr const char MSG_TAG_STRUCTURE[] = "Tagの構造が誤っています";
inline constexpr const char MSG_COMPRESSION_UNSUPPORTED[] =
    " %sで圧縮されたﾌｧｲﾙのため、現ﾊﾞｰｼﾞｮﾝでは扱えません";  // compression name
inline constexpr const char MSG_FORM_UNSUPPORTED[] = "この形式のTIFFには対応していません";
inline constexpr const char MSG_NO_SUCH_PAGE[] =
    "このﾌｧｲﾙには%uﾍﾟｰｼﾞ目がありません(全%uﾍﾟｰｼﾞ)";  // page, pages

// The viewer's own reports through the handler.
inline constexpr const char MSG_REPORT_OPEN_FAILED[] = "指定されたﾌｧｲﾙが存在しないか、TIFFﾌｧｲﾙではありません";
inline constexpr const char MSG_DISPLAY_OPEN_FAILED[] = "指定されたﾌｧｲﾙが存在しません";
inline constexpr const char MSG_TOO_MANY_PIXELS[] =
    "指定ﾌｧｲﾙの画素数が%dを超えました(画像ｻｲｽﾞ=%d x %d)\n";  // limit, width, length

// Detail lines, passed in a second call right after MSG_BAD_TYPE.
inline constexpr const char DETAIL_READ_TYPE[] = "ID %03x data type is %4x\n";     // tag, type
inline constexpr const char DETAIL_SET_TYPE[] = "TAG-ID %03x data type is %4x\n";  // tag, type

// A strip (or tile) that gives fewer rows than it has, its decoder having
// said nothing: the file ends inside its stored bytes (or before them), or
// its data ends early inside the file. The unit's name ("strip" or "tile",
// unit_name) and number.
inline constexpr const char MSG_STRIP_CUT[] = "ﾌｧｲﾙが画像ﾃﾞｰﾀの途中で終わっています( %s %u )";
inline constexpr const char MSG_STRIP_SHORT[] = "画像ﾃﾞｰﾀが途中で終わっています( %s %u )";

// The Deflate and JPEG decoders: a damaged stream ends its strip. The
// unit's name ("strip" or "tile") and number come first.
inline constexpr const char MSG_DEFLATE_DAMAGED[] =
    "Deflateﾃﾞｰﾀに誤りがあります( %s %u : %s )";  // unit, zlib's reason
inline constexpr const char MSG_DEFLATE_SHORT[] = "Deflateﾃﾞｰﾀが途中で終わっています( %s %u )";  // unit
inline constexpr const char MSG_JPEG_DAMAGED[] =
    "JPEGﾃﾞｰﾀに誤りがあります( %s %u : %s )";  // unit, the JPEG library's reason
inline constexpr const char MSG_JPEG_SHORT[] = "JPEGﾃﾞｰﾀが途中で終わっています( %s %u )";  // unit
inline constexpr const char MSG_JPEG_SHAPE[] =
    "JPEGﾃﾞｰﾀの大きさか色の構成が画像と合いません( %s %u )";  // unit
// The small coded forms (NeXT, ThunderScan, SGILog, PixarLog, CCITT
// 1D/Word): a code that means nothing there, a run or span past the row, or
// the strip's bytes ending inside a row. The compression's name, then the
// unit's name and number.
inline constexpr const char MSG_CODED_DAMAGED[] = "%sﾃﾞｰﾀに誤りがあります( %s %u )";

// The CCITT decoders' error line (also their trace line).
inline constexpr const char MSG_CCITT_DECODE[] =
    "(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Runlength %d \n";
// The two-dimensional modes: a code that is no mode here (an extension, EOL
// inside a row) or a change placed outside the row; the strip's data ending
// before its rows without EOFB or RTC, inside a row or at its start (the
// position and row, then "Strip" or "Tile", unit_title, and its number).
inline constexpr const char MSG_CCITT_MODE[] = "(%2ld,%2ld) : ID %d Hlen %2d Hcode %3x Decode Mode Error \n";
inline constexpr const char MSG_CCITT_DATA_END[] = "(%2ld,%2ld) : %s %u Decode Data End \n";
// An LZW strip that ends in a code no entry holds: the byte of the row and
// the row within the strip where decoding stopped, and the strip ("Strip"
// or "Tile", unit_title, and its number).
inline constexpr const char MSG_LZW_DECODE[] = "(%2ld,%2ld) : LZW %s %u Undefined Code \n";

// The decoders built on outside libraries (ZSTD, LZMA, LERC, WebP, JBIG): a
// damaged stream, or one that ends before its unit's rows. The
// compression's name and the unit's name and number come first.
inline constexpr const char MSG_CODEC_DAMAGED[] =
    "%sﾃﾞｰﾀに誤りがあります( %s %u : %s )";  // compression, unit, the library's reason
inline constexpr const char MSG_CODEC_SHORT[] = "%sﾃﾞｰﾀが途中で終わっています( %s %u )";  // compression, unit
