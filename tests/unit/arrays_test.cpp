// Offset-indexed arrays and nrerror. Run under the sanitizer build, the
// bound tables double as out-of-block checks for every element touched.

#include <gtest/gtest.h>

#include <climits>
#include <ostream>
#include <string>

#include "arrays.h"

namespace {

// Builds the exact text that nrerror is expected to write for a message: a fixed banner line, then
// the message on a line of its own. The tests capture stderr around a call and compare it with
// this string, so a missing, doubled or altered report fails.
std::string
Report(const std::string &text)
{
    return "Numerical Recipes run-time error...\n" + text + "\n";
}

TEST(NrerrorTest, WritesTwoLinesEveryTimeAndRaisesTheFlag)
{
    // The flag is global and shared by the tests of this program, so it is cleared before the
    // call; otherwise a 1 left by earlier code would pass the check below.
    gNumrecError = 0;
    testing::internal::CaptureStderr();
    nrerror("x");
    std::string once = testing::internal::GetCapturedStderr();
    EXPECT_EQ(gNumrecError, 1);
    // Counted by hand as a check independent of Report: the banner is 35 characters plus its
    // newline, and "x" with its newline adds 2, 38 in all.
    ASSERT_EQ(once.size(), 36u + 2u);
    EXPECT_EQ(once, Report("x"));

    // Two calls in a row must both be written in full, banner included, and the flag stays 1
    // rather than counting the errors.
    testing::internal::CaptureStderr();
    nrerror("x");
    nrerror("gaussj: Singular Matrix-2");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
	    Report("x") + Report("gaussj: Singular Matrix-2"));
    EXPECT_EQ(gNumrecError, 1);
    gNumrecError = 0;
}

TEST(ArraysTest, WorkedExampleLayouts)
{
    // dmatrix(1, 2, 1, 3): one run of six doubles, rows 3 apart.
    double **m = dmatrix(1, 2, 1, 3);
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(&m[2][1], &m[1][1] + 3);
    // One past the last element of row 1 is the first of row 2, so there is no padding between
    // rows.
    EXPECT_EQ(&m[1][3] + 1, &m[2][1]);
    for (int i = 1; i <= 2; i++) {
	for (int j = 1; j <= 3; j++) {
	    m[i][j] = 10 * i + j;
	}
    }
    // Reads the matrix as a flat array from its first element. Element 3, for example, is m[2][1]
    // and must hold 21.
    const double *run = &m[1][1];
    const double expected[] = {11, 12, 13, 21, 22, 23};
    for (int k = 0; k < 6; k++) {
	EXPECT_EQ(run[k], expected[k]) << "element " << k;
    }
    free_dmatrix(m, 1, 2, 1, 3);

    // dVector(0, 2) and its release with lower bound 0; the upper bound
    // given to the release has no effect.
    double *v = dVector(0, 2);
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(&v[2], &v[0] + 2);
    v[0] = v[1] = v[2] = 1.5;
    free_dVector(v, 0, 1000);

    // An empty vector still allocates and releases.
    double *empty = dVector(1, 0);
    // The bounds 1..0 make a count of 0, which is a valid request. Null is kept for failure, so an
    // empty vector must still give a handle.
    ASSERT_NE(empty, nullptr);
    free_dVector(empty, 1, 0);
}

// Any lower bound, including ones far from 0 and 1 and negative ones.
struct Bounds {
    // Inclusive row bounds, then inclusive column bounds. {5, 7, 9, 12} means 3 rows of 4 columns,
    // and a high bound one below the low one means none.
    long rl, rh, cl, ch;
};

// GoogleTest finds this by argument-dependent lookup and uses it to show the parameter; {5, 7, 9,
// 12} prints as 5..7 x 9..12 instead of raw bytes.
void
PrintTo(const Bounds &b, std::ostream *os)
{
    *os << b.rl << ".." << b.rh << " x " << b.cl << ".." << b.ch;
}

class MatrixBoundsTest : public testing::TestWithParam<Bounds> {};

// Checks addresses against a computed offset while filling three matrices with those offsets, then
// reads them all back. The vectors then go through the same two passes using the row bounds.
TEST_P(MatrixBoundsTest, EveryElementIsItsOwnAndContiguous)
{
    const Bounds b = GetParam();
    // This is 0 for the bounds 1..3 x 1..0. The inner loops then do nothing, and that case
    // exercises just the allocation and release of the matrices.
    const long ncol = b.ch - b.cl + 1;

    double **d = dmatrix(b.rl, b.rh, b.cl, b.ch);
    int **im = imatrix(b.rl, b.rh, b.cl, b.ch);
    double **fm = matrix(b.rl, b.rh, b.cl, b.ch);
    ASSERT_TRUE(d && im && fm);
    for (long i = b.rl; i <= b.rh; i++) {
	for (long j = b.cl; j <= b.ch; j++) {
	    // Row-major position from the first element. With bounds 5..7 x 9..12, element [6][10]
	    // gives (6 - 5) * 4 + (10 - 9) = 5.
	    long offset = (i - b.rl) * ncol + (j - b.cl);
	    EXPECT_EQ(&d[i][j], &d[b.rl][b.cl] + offset);
	    EXPECT_EQ(&im[i][j], &im[b.rl][b.cl] + offset);
	    d[i][j] = fm[i][j] = (double) offset;
	    im[i][j] = (int) offset;
	}
    }
    // Reading waits until all elements are written: if two shared storage, the later write would
    // have replaced the earlier value.
    for (long i = b.rl; i <= b.rh; i++) {
	for (long j = b.cl; j <= b.ch; j++) {
	    long offset = (i - b.rl) * ncol + (j - b.cl);
	    EXPECT_EQ(d[i][j], offset);
	    EXPECT_EQ(fm[i][j], offset);
	    EXPECT_EQ(im[i][j], offset);
	}
    }
    free_dmatrix(d, b.rl, b.rh, b.cl, b.ch);
    free_imatrix(im, b.rl, b.rh, b.cl, b.ch);
    free_matrix(fm, b.rl, b.rh, b.cl, b.ch);

    // The same bounds as a vector (rows) of every element type.
    double *v = dVector(b.rl, b.rh);
    double *w = Vector(b.rl, b.rh);
    int *iv = iVector(b.rl, b.rh);
    unsigned char *cv = cVector(b.rl, b.rh);
    unsigned long *lv = lVector(b.rl, b.rh);
    ASSERT_TRUE(v && w && iv && cv && lv);
    for (long i = b.rl; i <= b.rh; i++) {
	EXPECT_EQ(&v[i], &v[b.rl] + (i - b.rl));
	v[i] = w[i] = (double) i;
	iv[i] = (int) i;
	// Negative indices wrap in the unsigned types, -6 becoming 250 in an 8-bit unsigned char, so
	// the read-back below applies the same cast before comparing.
	cv[i] = (unsigned char) i;
	lv[i] = (unsigned long) i;
    }
    for (long i = b.rl; i <= b.rh; i++) {
	EXPECT_EQ(v[i], i);
	EXPECT_EQ(w[i], i);
	EXPECT_EQ(iv[i], i);
	EXPECT_EQ(cv[i], (unsigned char) i);
	EXPECT_EQ(lv[i], (unsigned long) i);
    }
    free_dVector(v, b.rl, b.rh);
    free_Vector(w, b.rl, b.rh);
    free_iVector(iv, b.rl, b.rh);
    free_cVector(cv, b.rl, b.rh);
    free_lVector(lv, b.rl, b.rh);
}

INSTANTIATE_TEST_SUITE_P(Bounds, MatrixBoundsTest, testing::Values(
	Bounds{1, 2, 1, 3},	// the system's own bounds
	Bounds{0, 2, 0, 1},	// zero-based
	Bounds{1, 1, 1, 1},	// one element
	Bounds{5, 7, 9, 12},	// handles would point before their blocks
	Bounds{-6, -4, -9, -7},	// ... or past them
	Bounds{-2, 3, 4, 4},
	Bounds{1, 3, 1, 0}));	// rows with no columns

TEST(ArraysTest, TensorIsContiguousInRowColumnDepthOrder)
{
    const Bounds cases[] = {{1, 2, 1, 3}, {0, 1, -3, -1}, {4, 6, 7, 8}};
    const long depthLow[] = {1, 0, 9};
    for (int c = 0; c < 3; c++) {
	const Bounds b = cases[c];
	// The depth is 4 in all three cases, whatever its lower bound; the last case runs 9..12.
	const long dl = depthLow[c], dh = dl + 3;
	const long ncol = b.ch - b.cl + 1, ndep = dh - dl + 1;
	double ***t = f3tensor(b.rl, b.rh, b.cl, b.ch, dl, dh);
	ASSERT_NE(t, nullptr);
	for (long i = b.rl; i <= b.rh; i++) {
	    for (long j = b.cl; j <= b.ch; j++) {
		for (long k = dl; k <= dh; k++) {
		    // In the last case ncol is 2 and ndep is 4, so t[5][8][10] lies at ((5 - 4) * 2 + 1) *
		    // 4 + 1 = 13.
		    long offset = ((i - b.rl) * ncol + (j - b.cl)) * ndep
			    + (k - dl);
		    EXPECT_EQ(&t[i][j][k], &t[b.rl][b.cl][dl] + offset)
			    << "case " << c;
		    t[i][j][k] = (double) offset;
		}
	    }
	}
	free_f3tensor(t, b.rl, b.rh, b.cl, b.ch, dl, dh);
    }
}

TEST(ArraysTest, ViewsAddressTheCallersStorage)
{
    double **a = dmatrix(1, 3, 1, 3);
    ASSERT_NE(a, nullptr);
    for (int i = 1; i <= 3; i++) {
	for (int j = 1; j <= 3; j++) {
	    a[i][j] = 10 * i + j;
	}
    }
    // Selects rows 2..3 and columns 2..3 of a and renumbers them from 1, so s[1][2] is a[2][3].
    double **s = submatrix(a, 2, 3, 2, 3, 1, 1);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(&s[1][1], &a[2][2]);
    EXPECT_EQ(&s[2][2], &a[3][3]);
    s[1][2] = -1;
    EXPECT_EQ(a[2][3], -1);
    // The release takes the view's own bounds, 1..2, not those of the region in a.
    free_submatrix(s, 1, 2, 1, 2);
    EXPECT_EQ(a[3][3], 33);	// the viewed matrix survives its view
    free_dmatrix(a, 1, 3, 1, 3);

    // The storage is a local array, so releasing the view must leave the data alone and give back
    // the row pointers.
    double p[6] = {0, 1, 2, 3, 4, 5};
    double **c = convert_dmatrix(p, 1, 2, 1, 3);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(&c[1][1], &p[0]);
    EXPECT_EQ(&c[2][1], &p[3]);
    EXPECT_EQ(c[2][3], 5);
    free_convert_dmatrix(c, 1, 2, 1, 3);

    // A column bound far from the block still lands on the right element.
    double **far = convert_dmatrix(p, 1, 3, 100, 101);
    ASSERT_NE(far, nullptr);
    // Three rows of two columns: row 3, second column is p[(3 - 1) * 2 + 1], which is p[5].
    EXPECT_EQ(far[3][101], 5);
    free_convert_dmatrix(far, 1, 3, 100, 101);
}

// Sizes that cannot be had (negative, or overflowing the size arithmetic)
// are reported with the allocator's own message and give a null handle.
TEST(ArraysTest, UnobtainableSizesAreReportedAndGiveNull)
{
    // With a 64-bit long this count is still a valid long, but multiplied by the size of an 8-byte
    // element it no longer fits the size arithmetic.
    const long huge = LONG_MAX / 2;
    // The lambdas capture nothing, so they convert to plain function pointers. That delays the
    // allocation until stderr is being captured, and the cast to void * lets one table hold
    // handles of different types.
    struct Case {
	const char *what;
	void *(*alloc)();
	const char *message;
    } cases[] = {
	{"Vector", [] { return (void *) Vector(1, huge); },
	    "allocation failure in Vector()"},
	{"dVector", [] { return (void *) dVector(1, LONG_MAX); },
	    "allocation failure in dVector()"},
	{"dVector negative", [] { return (void *) dVector(3, 1); },
	    "allocation failure in dVector()"},
	{"iVector", [] { return (void *) iVector(LONG_MIN, 5); },
	    "allocation failure in iVector()"},
	{"cVector", [] { return (void *) cVector(0, LONG_MAX); },
	    "allocation failure in cVector()"},
	{"lVector", [] { return (void *) lVector(1, huge); },
	    "allocation failure in lVector()"},
	{"dmatrix rows", [] { return (void *) dmatrix(1, huge, 1, 1); },
	    "allocation failure 1 in matrix()"},
	{"dmatrix data", [] { return (void *) dmatrix(1, 1 << 20, 1, huge); },
	    "allocation failure 2 in matrix()"},
	{"dmatrix columns", [] { return (void *) dmatrix(1, 2, 5, 1); },
	    "allocation failure 2 in matrix()"},
	{"matrix", [] { return (void *) matrix(1, 0 - 5, 1, 1); },
	    "allocation failure 1 in matrix()"},
	{"imatrix", [] { return (void *) imatrix(1, 4, 1, huge); },
	    "allocation failure 2 in matrix()"},
	{"f3tensor 1", [] { return (void *) f3tensor(1, huge, 1, 1, 1, 1); },
	    "allocation failure 1 in f3tensor()"},
	{"f3tensor 2", [] { return (void *) f3tensor(1, 4, 1, huge, 1, 1); },
	    "allocation failure 2 in f3tensor()"},
	{"f3tensor 3", [] { return (void *) f3tensor(1, 4, 1, 4, 1, huge); },
	    "allocation failure 3 in f3tensor()"},
	{"submatrix", [] {
	    return (void *) submatrix(nullptr, 1, huge, 1, 1, 1, 1); },
	    "allocation failure in submatrix()"},
	{"convert_dmatrix", [] {
	    // Rows 3..1 make a count of -1, so the request must fail before the null storage matters.
	    return (void *) convert_dmatrix(nullptr, 3, 1, 1, 1); },
	    "allocation failure in convert_dmatrix()"},
    };
    for (const Case &c : cases) {
	// Cleared for each case so that every failure has to raise the flag itself.
	gNumrecError = 0;
	testing::internal::CaptureStderr();
	void *handle = c.alloc();
	EXPECT_EQ(testing::internal::GetCapturedStderr(), Report(c.message))
		<< c.what;
	EXPECT_EQ(handle, nullptr) << c.what;
	EXPECT_EQ(gNumrecError, 1) << c.what;
    }
    gNumrecError = 0;
}

} // namespace
