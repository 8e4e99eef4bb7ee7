/*
 * SpectrumFileText.cpp --
 *
 *	Readers of the text formats: plain columns and matrices, ORTEC's
 *	$-block .Spe, Amptek's .mca, IEC 1455 and RadWare's text dump. All
 *	read line by line from the byte source, so a file is never held whole.
 */

#include "SpectrumFileInternal.h"

#include <cctype>
#include <climits>
#include <cmath>

namespace {

void
SetChannels(SpectrumInfo &info, long n)
{
    info.dimension = 1;
    info.channels = {n};
}

/* Appends a 1D channel, refusing more channels than the limit. */
inline void
PushChannel(ReadContext &ctx, double x, double y)
{
    if ((long) ctx.data.column[1].size() >= kMaxChannelsPerAxis) {
	ctx.FailHere("more than " + std::to_string(kMaxChannelsPerAxis)
		+ " channels");
    }
    ctx.data.column[0].Push(x);
    ctx.data.column[1].Push(y);
}

[[noreturn]] void
FailWord(ReadContext &ctx, std::string_view bad)
{
    ctx.FailHere(QuoteWord(bad) + " is not a number");
}

/* One number from a whole field, or a failure at this line. */
double
FieldNumber(ReadContext &ctx, std::string_view text)
{
    text = Trim(text);
    double value;
    if (!ParseDecimal(text, &value)) {
	FailWord(ctx, text);
    }
    return value;
}

/*
 * "# key: value" comments carry what the text writer knows of the file,
 * so that a written spectrum reads back with its times and calibration.
 */

void
ReadCommentMeta(ReadContext &ctx, std::string_view comment)
{
    comment = Trim(comment.substr(1));
    size_t colon = comment.find(':');
    if (colon == std::string_view::npos) {
	return;
    }
    std::string_view key = Trim(comment.substr(0, colon));
    std::string_view value = Trim(comment.substr(colon + 1));
    SpectrumInfo &info = ctx.info;
    double number;
    if (key == "title") {
	info.title = std::string(value);
    } else if (key == "start") {
	info.start = std::string(value);
    } else if (key == "livetime" && ParseDecimal(value, &number)) {
	info.livetime = number;
    } else if (key == "realtime" && ParseDecimal(value, &number)) {
	info.realtime = number;
    } else if (key == "calibration") {
	std::vector<double> terms(16);
	std::string_view bad;
	size_t n = ScanNumbers(value, terms.data(), terms.size(), &bad);
	if (bad.empty() && n <= terms.size()) {
	    terms.resize(n);
	    info.calibration = terms;
	}
    }
}

enum class Shape { Auto, Counts, XY, XYSigma, Triplets, Matrix };

Shape
ShapeOfFormat(const std::string &format)
{
    if (format == "text-counts" || format == "tka") return Shape::Counts;
    if (format == "text-xy") return Shape::XY;
    if (format == "text-xysigma") return Shape::XYSigma;
    if (format == "text-triplets") return Shape::Triplets;
    if (format == "text-matrix") return Shape::Matrix;
    return Shape::Auto;
}

const char *
NameOfShape(Shape shape)
{
    switch (shape) {
    case Shape::Counts: return "text-counts";
    case Shape::XY: return "text-xy";
    case Shape::XYSigma: return "text-xysigma";
    case Shape::Triplets: return "text-triplets";
    case Shape::Matrix: return "text-matrix";
    default: return "text";
    }
}

/* Where a 2D text read stands while its lines come in. */
struct GridState {
    double maxX = -1, maxY = -1;
    long badLine = 0;			/* First line with a coordinate off the grid. */
    bool strictlyIncreasing = true;	/* Column 1 rises on every line. */
    double lastX = -HUGE_VAL;
};

inline void
CheckCoordinates(GridState &grid, double x, double y, long line)
{
    if (!(x >= 0 && x < (double) kMaxChannelsPerAxis && y >= 0
	    && y < (double) kMaxChannelsPerAxis)) {
	if (grid.badLine == 0) {
	    grid.badLine = line;
	}
	return;
    }
    if (x > grid.maxX) grid.maxX = x;
    if (y > grid.maxY) grid.maxY = y;
}

/* Triplets are all kept while read: three columns may yet be a 1D spectrum. */
void
DropEmptyChannels(SpectrumData &data)
{
    DoubleArray *c = data.column;
    size_t n = c[0].size(), kept = 0;
    for (size_t i = 0; i < n; i++) {
	if (c[2][i] != 0.0) {
	    c[0][kept] = c[0][i];
	    c[1][kept] = c[1][i];
	    c[2][kept] = c[2][i];
	    kept++;
	}
    }
    for (DoubleArray &column : data.column) {
	column.Truncate(kept);
    }
}

void
FinishGrid(ReadContext &ctx, const GridState &grid, long badLine)
{
    if (badLine != 0) {
	ctx.FailFile("line " + std::to_string(badLine)
		+ ": channel coordinates must lie in 0 to "
		+ std::to_string(kMaxChannelsPerAxis - 1));
    }
    if (ctx.data.column[0].size() > (size_t) INT_MAX) {
	ctx.FailFile("more than " + std::to_string(INT_MAX) + " channels");
    }
    if (ctx.request.skipZero) {
	DropEmptyChannels(ctx.data);
    }
    ctx.info.dimension = 2;
    ctx.info.channels = {(long) std::floor(grid.maxX) + 1,
	    (long) std::floor(grid.maxY) + 1};
}

/*
 * A word a header cannot hold: a number in a form refused here (NaN, an
 * infinity, hex). A line starting so is data, not a CSV header.
 */

bool
RefusedNumber(std::string_view word)
{
    if (!word.empty() && (word[0] == '+' || word[0] == '-')) {
	word.remove_prefix(1);
    }
    std::string lower;
    for (char c : word.substr(0, 9)) {
	lower.push_back((char) std::tolower((unsigned char) c));
    }
    return lower == "nan" || lower == "inf" || lower == "infinity"
	    || StartsWith(lower, "nan(") || StartsWith(lower, "0x");
}

/*
 * A "# matrix" line after the first rows: the rows read as columns (of one
 * to three numbers) are a matrix after all.
 */

void
RowsToMatrix(ReadContext &ctx, int width)
{
    DoubleArray *in = ctx.data.column;
    size_t rows = in[0].size();
    if ((long) rows > kMaxChannelsPerAxis) {
	ctx.FailFile("more than " + std::to_string(kMaxChannelsPerAxis) + " rows");
    }
    SpectrumData matrix;
    DoubleArray *out = matrix.column;
    for (size_t r = 0; r < rows; r++) {
	double row[3] = {in[0][r], in[1][r], width == 3 ? in[2][r] : 0.0};
	if (width == 1) {
	    row[0] = in[1][r];		/* Counts: x was the line's index. */
	}
	for (int c = 0; c < width; c++) {
	    if (ctx.request.skipZero && row[c] == 0.0) {
		continue;
	    }
	    out[0].Push((double) c);
	    out[1].Push((double) r);
	    out[2].Push(row[c]);
	}
    }
    for (int c = 0; c < 3; c++) {
	in[c] = std::move(out[c]);
    }
    ctx.data.hasThird = false;
    ctx.info.format = "text-matrix";
    ctx.info.dimension = 2;
    ctx.info.channels = {(long) width, (long) rows};
}

} // namespace

/*
 *----------------------------------------------------------------------
 *
 * ReadPlainText --
 *
 *	Plain text: one count per line; x and counts; x, counts and sigma;
 *	x, y and z triplets; or a matrix with one row of counts per line.
 *	Words are separated by blanks, tabs, commas or semicolons (commas are
 *	decimal points when the first data line has both); "#" starts a
 *	comment, and the comment line "# matrix" (anywhere) marks a matrix.
 *	One header line of words before the data is passed over (CSV), but
 *	not one starting with a refused number (NaN, inf, hex), and none in
 *	a matrix: there it would shift every row by one channel. The
 *	shape is the first data line's column count, unless the format names
 *	it; three columns are a 1D spectrum with sigma when column 1 rises on
 *	every line (triplets always repeat a coordinate) and 2D is not asked
 *	for.
 *
 *----------------------------------------------------------------------
 */

void
ReadPlainText(ReadContext &ctx)
{
    Shape shape = ShapeOfFormat(ctx.request.format.empty() ? ctx.info.format
	    : ctx.request.format);
    bool tka = ctx.info.format == "tka";
    bool headerAllowed = true, decimalComma = false, lateMatrix = false;
    long headerLine = 0;
    std::string headerWord;
    std::string commaFree;
    size_t columns = 0;
    long row = 0;
    GridState grid;
    std::vector<double> values(8);
    DoubleArray *out = ctx.data.column;
    std::string_view line;

    while (ctx.source.NextLine(&line)) {
	if (ctx.source.LineNumber() == 1 && StartsWith(line, "\xEF\xBB\xBF")) {
	    line.remove_prefix(3);
	}
	size_t hash = line.find('#');
	if (hash != std::string_view::npos) {
	    std::string_view comment = line.substr(hash);
	    if (Trim(line.substr(0, hash)).empty()) {
		if (Trim(comment) == "# matrix" && shape == Shape::Auto) {
		    shape = Shape::Matrix;
		} else if (Trim(comment) == "# matrix"
			&& ShapeOfFormat(ctx.request.format) == Shape::Auto) {
		    lateMatrix = true;	/* Marks the rows already read too. */
		}
		ReadCommentMeta(ctx, comment);
	    }
	    line = line.substr(0, hash);
	}
	/*
	 * Semicolons and commas on the first data line: commas are decimal
	 * points (a European spreadsheet's CSV), not separators.
	 */
	if (columns == 0 && !decimalComma
		&& line.find(';') != std::string_view::npos
		&& line.find(',') != std::string_view::npos) {
	    decimalComma = true;
	}
	if (decimalComma) {
	    commaFree.assign(line.data(), line.size());
	    for (char &c : commaFree) {
		if (c == ',') {
		    c = '.';
		}
	    }
	    line = commaFree;
	}
	std::string_view bad;
	size_t n = ScanNumbers(line, values.data(), values.size(), &bad);
	if (n > values.size()) {
	    if (n > (size_t) kMaxChannelsPerAxis) {
		ctx.FailHere("more than " + std::to_string(kMaxChannelsPerAxis)
			+ " columns");
	    }
	    values.resize(n);
	    n = ScanNumbers(line, values.data(), values.size(), &bad);
	}
	if (!bad.empty()) {
	    /* A CSV header such as "channel,counts"; a matrix has none. */
	    if (headerAllowed && n == 0 && columns == 0
		    && shape != Shape::Matrix && !RefusedNumber(bad)) {
		headerAllowed = false;
		headerLine = ctx.source.LineNumber();
		headerWord = std::string(bad);
		continue;
	    }
	    FailWord(ctx, bad);
	}
	if (n == 0) {
	    continue;
	}
	headerAllowed = false;
	if (columns == 0) {
	    columns = n;
	    if (shape == Shape::Auto) {
		shape = n == 1 ? Shape::Counts : n == 2 ? Shape::XY
			: n == 3 ? Shape::Triplets : Shape::Matrix;
	    }
	    size_t want = shape == Shape::Counts ? 1 : shape == Shape::XY ? 2
		    : shape == Shape::Matrix ? n : 3;
	    if (n != want) {
		ctx.FailHere("expected " + std::to_string(want)
			+ " numbers for " + NameOfShape(shape) + ", found "
			+ std::to_string(n));
	    }
	} else if (n != columns) {
	    ctx.FailHere("expected " + std::to_string(columns)
		    + " numbers as on the first data line, found "
		    + std::to_string(n));
	}

	long lineNo = ctx.source.LineNumber();
	switch (shape) {
	case Shape::Counts:
	    PushChannel(ctx, (double) out[0].size(), values[0]);
	    break;
	case Shape::XY:
	    PushChannel(ctx, values[0], values[1]);
	    break;
	case Shape::XYSigma:
	case Shape::Triplets:
	case Shape::Auto:
	    if (!(values[0] > grid.lastX)) {
		grid.strictlyIncreasing = false;
	    }
	    grid.lastX = values[0];
	    CheckCoordinates(grid, values[0], values[1], lineNo);
	    out[0].Push(values[0]);
	    out[1].Push(values[1]);
	    out[2].Push(values[2]);
	    break;
	case Shape::Matrix:
	    if (row >= kMaxChannelsPerAxis) {
		ctx.FailHere("more than " + std::to_string(kMaxChannelsPerAxis)
			+ " rows");
	    }
	    for (size_t c = 0; c < n; c++) {
		if (ctx.request.skipZero && values[c] == 0.0) {
		    continue;
		}
		out[0].Push((double) c);
		out[1].Push((double) row);
		out[2].Push(values[c]);
	    }
	    row++;
	    break;
	}
    }

    if (headerLine != 0 && (columns == 0 || lateMatrix)) {
	/* A "header" with no data after it, or atop a matrix, was no header. */
	ctx.FailFile("line " + std::to_string(headerLine) + ": "
		+ QuoteWord(headerWord) + " is not a number");
    }
    if (columns == 0) {
	ctx.FailFile("holds no numbers");
    }
    if (lateMatrix && shape != Shape::Matrix) {
	RowsToMatrix(ctx, shape == Shape::Counts ? 1 : shape == Shape::XY ? 2 : 3);
	return;
    }
    if (!tka && (ctx.request.format.empty() || ctx.request.format == "text")) {
	ctx.info.format = NameOfShape(shape);
    }
    switch (shape) {
    case Shape::Counts:
	if (tka && out[1].size() >= 2) {
	    /* TKA: the first two lines are the live and real time. */
	    ctx.info.livetime = out[1][0];
	    ctx.info.realtime = out[1][1];
	    out[1][0] = out[1][1] = 0;
	}
	SetChannels(ctx.info, (long) out[1].size());
	break;
    case Shape::XY:
	SetChannels(ctx.info, (long) out[1].size());
	break;
    case Shape::Matrix:
	ctx.info.dimension = 2;
	ctx.info.channels = {(long) columns, row};
	break;
    default: {
	/*
	 * Column 1 of a 1D spectrum rises on every line; triplets repeat a
	 * coordinate. Only a rising file is open to either reading.
	 */
	bool oneD = shape == Shape::XYSigma
		|| (ctx.request.format != "text-triplets"
			&& grid.strictlyIncreasing && ctx.request.dimension != 2);
	if (oneD) {
	    if ((long) out[0].size() > kMaxChannelsPerAxis) {
		ctx.FailFile("more than " + std::to_string(kMaxChannelsPerAxis)
			+ " channels");
	    }
	    ctx.data.hasThird = true;
	    SetChannels(ctx.info, (long) out[0].size());
	    if (ctx.request.format.empty() || ctx.request.format == "text") {
		ctx.info.format = "text-xysigma";
	    }
	} else {
	    FinishGrid(ctx, grid, grid.badLine);
	    if (ctx.request.format.empty() || ctx.request.format == "text") {
		ctx.info.format = "text-triplets";
	    }
	}
	break;
    }
    }
}

/*
 *----------------------------------------------------------------------
 *
 * ReadOrtecSpe --
 *
 *	ORTEC/IAEA $-block text. Each line after a "$NAME:" line belongs to
 *	that block; the blocks come in any order. $DATA gives "first last"
 *	and then the counts, as many per line as the writer put; reading
 *	stops after last - first + 1 of them. $MCA_CAL's term-count line is
 *	missing in some converters' output, so a line of one integer
 *	followed by a line of terms is told from a line of terms itself.
 *
 *----------------------------------------------------------------------
 */

void
ReadOrtecSpe(ReadContext &ctx)
{
    std::string block;
    long index = 0;			/* Line number within the block. */
    long first = 0, expected = -1;
    std::vector<double> mcaCal, enerFit;
    bool haveData = false, dataClosed = false;
    double values[16];
    std::string_view line;
    DoubleArray *out = ctx.data.column;

    while (ctx.source.NextLine(&line)) {
	std::string_view text = Trim(line);
	if (!text.empty() && text[0] == '$') {
	    if (block == "DATA" && (long) out[1].size() < expected) {
		dataClosed = true;
	    }
	    size_t colon = text.find(':');
	    block = std::string(text.substr(1, colon == std::string_view::npos
		    ? std::string_view::npos : colon - 1));
	    index = 0;
	    if (block == "DATA") {
		if (haveData) {
		    ctx.FailHere("a second $DATA block");
		}
		haveData = true;
	    }
	    continue;
	}
	index++;
	std::string_view bad;
	if (block == "SPEC_ID") {
	    if (ctx.info.title.empty()) {
		ctx.info.title = std::string(text);
	    }
	} else if (block == "DATE_MEA" && index == 1) {
	    std::string iso = UsDateToIso(text);
	    ctx.info.start = iso.empty() ? std::string(text) : iso;
	} else if (block == "MEAS_TIM" && index == 1) {
	    size_t n = ScanNumbers(text, values, 2, &bad);
	    if (!bad.empty() || n != 2) {
		ctx.FailHere("$MEAS_TIM needs \"live real\"");
	    }
	    ctx.info.livetime = values[0];
	    ctx.info.realtime = values[1];
	} else if (block == "DATA" && index == 1) {
	    size_t n = ScanNumbers(text, values, 2, &bad);
	    if (!bad.empty() || n != 2 || values[0] < 0
		    || values[1] < values[0] || values[0] != std::floor(values[0])
		    || values[1] != std::floor(values[1])) {
		ctx.FailHere("$DATA needs \"first last\" channel numbers");
	    }
	    if (values[1] - values[0] + 1 > (double) kMaxChannelsPerAxis
		    || values[1] >= (double) kMaxChannelsPerAxis) {
		ctx.FailHere("more than " + std::to_string(kMaxChannelsPerAxis)
			+ " channels");
	    }
	    first = (long) values[0];
	    expected = (long) values[1] - first + 1;
	    out[0].Reserve((size_t) expected);
	    out[1].Reserve((size_t) expected);
	} else if (block == "DATA" && index > 1) {
	    if ((long) out[1].size() >= expected) {
		if (!text.empty()) {
		    block.clear();	/* Vendor lines after the counts. */
		}
		continue;
	    }
	    size_t n = ScanNumbers(text, values, 16, &bad);
	    if (!bad.empty()) {
		FailWord(ctx, bad);
	    }
	    if (n > 16 || (long) (out[1].size() + n) > expected) {
		ctx.FailHere("more counts than $DATA declares");
	    }
	    for (size_t i = 0; i < n; i++) {
		out[0].Push((double) (first + (long) out[1].size()));
		out[1].Push(values[i]);
	    }
	} else if (block == "MCA_CAL" || block == "ENER_FIT") {
	    size_t n = ScanNumbers(text, values, 16, &bad);
	    if (n > 16) {
		ctx.FailHere("too many calibration terms");
	    }
	    std::vector<double> &terms = block == "MCA_CAL" ? mcaCal : enerFit;
	    bool countLine = block == "MCA_CAL" && index == 1 && n == 1
		    && bad.empty() && values[0] == std::floor(values[0]);
	    if (index <= 2 && !countLine && terms.empty() && n > 0) {
		terms.assign(values, values + n);
	    }
	}
    }
    if (!haveData || expected < 0) {
	ctx.FailFile("no $DATA block with its channel range");
    }
    if ((long) out[1].size() < expected || dataClosed) {
	ctx.FailFile("truncated: $DATA declares " + std::to_string(expected)
		+ " counts, the file holds " + std::to_string(out[1].size()));
    }
    ctx.info.calibration = !mcaCal.empty() ? mcaCal : enerFit;
    TrimCalibration(&ctx.info.calibration);
    SetChannels(ctx.info, expected);
}

/*
 *----------------------------------------------------------------------
 *
 * ReadAmptekMca --
 *
 *	Amptek's <<SECTION>> text. The header gives "KEY - value" lines;
 *	the calibration is a list of (channel, energy) points, made into a
 *	least-squares line; the counts run from <<DATA>> to <<END>>. The
 *	status sections after them hold nothing a spectrum needs.
 *
 *----------------------------------------------------------------------
 */

void
ReadAmptekMca(ReadContext &ctx)
{
    std::string section;
    bool sawData = false, sawEnd = false;
    std::vector<double> calX, calY;
    double values[3];
    std::string_view line;

    while (ctx.source.NextLine(&line)) {
	std::string_view text = Trim(line);
	if (StartsWith(text, "<<")) {
	    if (section == "DATA" && text == "<<END>>") {
		sawEnd = true;
	    }
	    section = std::string(text);
	    if (section.size() >= 4 && section.compare(section.size() - 2, 2, ">>") == 0) {
		section = section.substr(2, section.size() - 4);
	    }
	    if (section == "DATA") {
		if (sawData) {
		    ctx.FailHere("a second <<DATA>> section");
		}
		sawData = true;
	    }
	    continue;
	}
	if (section == "PMCA SPECTRUM") {
	    size_t dash = text.find(" - ");
	    std::string_view key = Trim(text.substr(0, dash));
	    std::string_view value = dash == std::string_view::npos ? ""
		    : Trim(text.substr(dash + 3));
	    if (key == "LIVE_TIME") {
		ctx.info.livetime = FieldNumber(ctx, value);
	    } else if (key == "REAL_TIME") {
		ctx.info.realtime = FieldNumber(ctx, value);
	    } else if (key == "START_TIME") {
		std::string iso = UsDateToIso(value);
		ctx.info.start = iso.empty() ? std::string(value) : iso;
	    } else if (key == "DESCRIPTION" || (key == "TAG" && ctx.info.title.empty())) {
		if (!value.empty()) {
		    ctx.info.title = std::string(value);
		}
	    }
	} else if (section == "CALIBRATION") {
	    if (StartsWith(text, "LABEL")) {
		continue;
	    }
	    std::string_view bad;
	    size_t n = ScanNumbers(text, values, 3, &bad);
	    if (!bad.empty() || (n != 2 && n != 0)) {
		ctx.FailHere("a calibration point needs \"channel energy\"");
	    }
	    if (n == 2) {
		calX.push_back(values[0]);
		calY.push_back(values[1]);
	    }
	} else if (section == "DATA" && !sawEnd) {
	    if (text.empty()) {
		continue;
	    }
	    PushChannel(ctx, (double) ctx.data.column[1].size(),
		    FieldNumber(ctx, text));
	}
    }
    if (!sawData) {
	ctx.FailFile("no <<DATA>> section");
    }
    if (!sawEnd) {
	ctx.FailFile("truncated: <<DATA>> has no <<END>>");
    }
    ctx.info.calibration = FitLine(calX, calY);
    SetChannels(ctx.info, (long) ctx.data.column[1].size());
}

/*
 * Numbers in fixed-width fields whose exponents may touch the next number
 * ("8.00000000E-01-2.97939000E-08"): split by the number pattern, not by
 * blanks.
 */

size_t
ScanPacked(std::string_view text, double *out, size_t max, bool *ok)
{
    *ok = true;
    size_t count = 0, i = 0, n = text.size();
    while (i < n) {
	while (i < n && (text[i] == ' ' || text[i] == '\t')) {
	    i++;
	}
	if (i == n) {
	    break;
	}
	size_t b = i;
	if (text[i] == '+' || text[i] == '-') {
	    i++;
	}
	size_t digits = 0;
	while (i < n && ((text[i] >= '0' && text[i] <= '9') || text[i] == '.')) {
	    digits += text[i] != '.';
	    i++;
	}
	if (digits > 0 && i < n && (text[i] == 'E' || text[i] == 'e')) {
	    size_t e = i + 1;
	    if (e < n && (text[e] == '+' || text[e] == '-')) {
		e++;
	    }
	    if (e < n && text[e] >= '0' && text[e] <= '9') {
		i = e;
		while (i < n && text[i] >= '0' && text[i] <= '9') {
		    i++;
		}
	    }
	}
	double value;
	if (digits == 0 || !ParseDecimal(text.substr(b, i - b), &value)) {
	    *ok = false;
	    return count;
	}
	if (count < max) {
	    out[count] = value;
	}
	count++;
    }
    return count;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadIec1455 --
 *
 *	IEC 1455 "A004" records: 2 the times and channel count, 3 the dates
 *	(day and month order differs between writers, so kept as written), 4
 *	the energy coefficients, 6 to 9 the description, 11 to 22
 *	energy/channel pairs (used when record 4 is all zero), from 59 on a
 *	channel number and five counts per record.
 *
 *----------------------------------------------------------------------
 */

void
ReadIec1455(ReadContext &ctx)
{
    long record = 0, declared = -1, firstChannel = -1;
    std::vector<double> coefficients, pairE, pairCh;
    double values[8];
    bool ok;
    std::string_view line;
    DoubleArray *out = ctx.data.column;

    while (ctx.source.NextLine(&line)) {
	if (Trim(line).empty()) {
	    continue;
	}
	if (!StartsWith(line, "A004")) {
	    ctx.FailHere("an IEC 1455 record must start with A004");
	}
	std::string_view text = line.substr(4);
	record++;
	if (record == 2) {
	    size_t n = ScanPacked(text, values, 3, &ok);
	    if (!ok || n != 3 || values[2] < 1 || values[2] != std::floor(values[2])) {
		ctx.FailHere("record 2 needs \"live real channels\"");
	    }
	    if (values[2] > (double) kMaxChannelsPerAxis) {
		ctx.FailHere("more than " + std::to_string(kMaxChannelsPerAxis)
			+ " channels");
	    }
	    ctx.info.livetime = values[0];
	    ctx.info.realtime = values[1];
	    declared = (long) values[2];
	    out[0].Reserve((size_t) declared);
	    out[1].Reserve((size_t) declared);
	} else if (record == 3) {
	    std::string_view start = Trim(text.substr(0, 17));
	    ctx.info.start = std::string(start);
	} else if (record == 4) {
	    size_t n = ScanPacked(text, values, 8, &ok);
	    if (!ok || n > 8) {
		ctx.FailHere("record 4 needs the energy coefficients");
	    }
	    coefficients.assign(values, values + n);
	} else if (record >= 6 && record <= 9) {
	    std::string_view part = Trim(text);
	    if (!part.empty()) {
		if (!ctx.info.title.empty()) {
		    ctx.info.title += ' ';
		}
		ctx.info.title += std::string(part);
	    }
	} else if (record >= 11 && record <= 22) {
	    size_t n = ScanPacked(text, values, 8, &ok);
	    if (!ok || n % 2 != 0 || n > 8) {
		ctx.FailHere("records 11 to 22 need energy/channel pairs");
	    }
	    for (size_t i = 0; i + 1 < n; i += 2) {
		if (values[i] != 0 || values[i + 1] != 0) {
		    pairE.push_back(values[i]);
		    pairCh.push_back(values[i + 1]);
		}
	    }
	} else if (record >= 59) {
	    if (declared < 0) {
		ctx.FailHere("counts before the channel count of record 2");
	    }
	    if ((long) out[1].size() >= declared) {
		continue;		/* Writers pad the last record. */
	    }
	    size_t n = ScanPacked(text, values, 8, &ok);
	    if (!ok || n < 2 || n > 6) {
		ctx.FailHere("a data record needs a channel number and counts");
	    }
	    if (firstChannel < 0) {
		/* x is the channel number: it too must lie on the axis. */
		double first = values[0];
		if (!(first >= 0 && first < (double) kMaxChannelsPerAxis)
			|| first != std::floor(first)) {
		    ctx.FailHere("channel number " + FormatDouble(first)
			    + " is not a channel (0 to "
			    + std::to_string(kMaxChannelsPerAxis - 1) + ")");
		}
		if ((long) first + declared > kMaxChannelsPerAxis) {
		    ctx.FailHere("channel numbers from " + FormatDouble(first)
			    + " for " + std::to_string(declared)
			    + " channels run past "
			    + std::to_string(kMaxChannelsPerAxis - 1));
		}
		firstChannel = (long) first;
	    }
	    if (values[0] != (double) (firstChannel + (long) out[1].size())) {
		ctx.FailHere("channel number " + FormatDouble(values[0])
			+ " out of sequence");
	    }
	    for (size_t i = 1; i < n && (long) out[1].size() < declared; i++) {
		out[0].Push((double) (firstChannel + (long) out[1].size()));
		out[1].Push(values[i]);
	    }
	}
    }
    if (declared < 0) {
	ctx.FailFile("truncated: no record 2 with the channel count");
    }
    if ((long) out[1].size() < declared) {
	ctx.FailFile("truncated: record 2 declares " + std::to_string(declared)
		+ " channels, the file holds " + std::to_string(out[1].size()));
    }
    TrimCalibration(&coefficients);
    ctx.info.calibration = !coefficients.empty() ? coefficients
	    : FitLine(pairCh, pairE);
    SetChannels(ctx.info, declared);
}

bool
LooksLikeRadwareText(std::string_view head)
{
    std::string_view first = Trim(head.substr(0, head.find_first_of("\r\n")));
    size_t blank = first.find_first_of(" \t");
    if (blank == std::string_view::npos) {
	return false;
    }
    double probe;
    if (ParseDecimal(first.substr(0, blank), &probe)) {
	return false;
    }
    double values[5];
    std::string_view bad;
    size_t n = ScanNumbers(first.substr(blank), values, 5, &bad);
    return bad.empty() && n == 4 && values[0] >= 1;
}

/*
 *----------------------------------------------------------------------
 *
 * ReadRadwareText --
 *
 *	RadWare's text dump of a .spe: "name N 1 1 1", then the N counts,
 *	eight to a line.
 *
 *----------------------------------------------------------------------
 */

void
ReadRadwareText(ReadContext &ctx)
{
    std::string_view line;
    if (!ctx.source.NextLine(&line) || !LooksLikeRadwareText(line)) {
	ctx.FailHere("needs a header \"name channels 1 1 1\"");
    }
    std::string_view text = Trim(line);
    size_t blank = text.find_first_of(" \t");
    ctx.info.title = std::string(text.substr(0, blank));
    double header[4];
    std::string_view bad;
    ScanNumbers(text.substr(blank), header, 4, &bad);
    if (header[0] != std::floor(header[0])
	    || header[0] > (double) kMaxChannelsPerAxis) {
	ctx.FailHere("a channel count of 1 to "
		+ std::to_string(kMaxChannelsPerAxis) + " is needed");
    }
    long declared = (long) header[0];
    DoubleArray *out = ctx.data.column;
    out[0].Reserve((size_t) declared);
    out[1].Reserve((size_t) declared);
    double values[16];
    while (ctx.source.NextLine(&line)) {
	size_t n = ScanNumbers(line, values, 16, &bad);
	if (!bad.empty()) {
	    FailWord(ctx, bad);
	}
	if (n > 16 || (long) out[1].size() + (long) n > declared) {
	    ctx.FailHere("more counts than the header declares");
	}
	for (size_t i = 0; i < n; i++) {
	    out[0].Push((double) out[1].size());
	    out[1].Push(values[i]);
	}
    }
    if ((long) out[1].size() < declared) {
	ctx.FailFile("truncated: the header declares " + std::to_string(declared)
		+ " counts, the file holds " + std::to_string(out[1].size()));
    }
    SetChannels(ctx.info, declared);
}
