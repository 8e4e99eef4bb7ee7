/*
 * arrays.h --
 *
 *	Offset-indexed vectors, matrices and tensors, and the numerical
 *	error reporter. A vector allocated with bounds nl..nh is indexed
 *	v[nl]..v[nh]; a matrix m[i][j] within its row and column bounds,
 *	its rows in one contiguous block. Every allocation is given back to
 *	its release function with the same lower bounds.
 *
 *	An allocator that cannot get its memory reports through nrerror and
 *	returns a null handle; callers test for it.
 */

#ifndef VORLEN_ARRAYS_H
#define VORLEN_ARRAYS_H

/* Raised to 1 by nrerror; cleared only by the fit command. */
extern short gNumrecError;

void nrerror(const char *error_text);

double *Vector(long nl, long nh);
int *iVector(long nl, long nh);
unsigned char *cVector(long nl, long nh);
unsigned long *lVector(long nl, long nh);
double *dVector(long nl, long nh);
double **matrix(long nrl, long nrh, long ncl, long nch);
double **dmatrix(long nrl, long nrh, long ncl, long nch);
int **imatrix(long nrl, long nrh, long ncl, long nch);
double **submatrix(double **a, long oldrl, long oldrh, long oldcl, long oldch,
	long newrl, long newcl);
double **convert_dmatrix(double *a, long nrl, long nrh, long ncl, long nch);
double ***f3tensor(long nrl, long nrh, long ncl, long nch, long ndl, long ndh);

void free_Vector(double *v, long nl, long nh);
void free_iVector(int *v, long nl, long nh);
void free_cVector(unsigned char *v, long nl, long nh);
void free_lVector(unsigned long *v, long nl, long nh);
void free_dVector(double *v, long nl, long nh);
void free_matrix(double **m, long nrl, long nrh, long ncl, long nch);
void free_dmatrix(double **m, long nrl, long nrh, long ncl, long nch);
void free_imatrix(int **m, long nrl, long nrh, long ncl, long nch);
void free_submatrix(double **b, long nrl, long nrh, long ncl, long nch);
void free_convert_dmatrix(double **b, long nrl, long nrh, long ncl, long nch);
void free_f3tensor(double ***t, long nrl, long nrh, long ncl, long nch,
	long ndl, long ndh);

#endif /* VORLEN_ARRAYS_H */
