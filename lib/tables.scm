;;; tables.scm: hash tables keyed by strings, integers or anything else.
;;; Needs no other library file.
;;;
;;; Defines:
;;;   (make-table), (table? x), (table-ref table key [default]),
;;;   (table-set! table key value), (table-update! table key procedure
;;;   default), (table-delete! table key), (table-contains? table key),
;;;   (table-count table), (table-keys table), (table-values table),
;;;   (table->alist table), (table-for-each table procedure).
;;;
;;; Keys:
;;; - Strings are hashed over all their bytes and compared with string=?,
;;;   so two strings with the same bytes are the same key (unlike assoc,
;;;   whose equal? compares strings by identity).
;;; - Integers are their own hash and compared with =.
;;; - Every other key (symbols, booleans, (), pairs, vectors, procedures)
;;;   goes to one linear list compared with equal?: the dialect cannot
;;;   take a symbol's name apart to hash it. Such keys cost a walk of all
;;;   of them; use strings or integers for large tables.
;;;
;;; table-ref without a default gives #f for a missing key; table-update!
;;; stores (procedure old-value), or (procedure default) for a new key.
;;; table-keys, table-values and table->alist ((key . value) pairs) come
;;; in no particular order; table-for-each calls (procedure key value).
;;;
;;; Layout: a table is the vector #(%table count buckets others), buckets
;;; a vector of lists of entries, an entry the vector #(key value hash).
;;; Pairs cannot change, so entries are vectors and a value is updated in
;;; place. When count passes the number of buckets, their number about
;;; doubles, to the next prime of a list (11, 23, 47, ...), and each entry
;;; moves by its kept hash: growth costs O(1) per insertion on average. A
;;; prime count keeps keys apart that differ only in their high bits (such
;;; as multiples of 1024, or x*65536+y), which a power of two would put in
;;; few buckets.
;;;
;;; Every name here is an ordinary global: a later define of the same name
;;; wins for the code that follows it, while the library's own procedures
;;; keep the definitions they were made with. Names beginning with % are
;;; internal helpers.

(define (make-table) (vector '%table 0 (make-vector 11 '()) '()))

;; Bucket counts: primes, each about twice the one before; past the last,
;; 2n+1.
(define %table-sizes
  '(11 23 47 97 199 409 823 1741 3469 6949 14033 28411 57557 116731 236897
    480881 976369 1982627 4026031 8175383 16601593 33712729 68460391))

(define (%next-size n)
  (let loop ((l %table-sizes))
    (cond ((null? l) (+ (* 2 n) 1))
          ((> (car l) n) (car l))
          (else (loop (cdr l))))))

(define (table? x)
  (and (vector? x) (= (vector-length x) 4) (eqv? (vector-ref x 0) '%table)))

;; h*31 + byte over every byte, wrapping in the integer range.
(define (%string-hash s)
  (let ((n (string-length s)))
    (let loop ((i 0) (h 0))
      (if (< i n)
          (loop (+ i 1) (+ (* h 31) (char->integer (string-ref s i))))
          h))))

;; The fields of a table and of an entry, by name.
(define (table-count table) (vector-ref table 1))
(define (%buckets table) (vector-ref table 2))
(define (%others table) (vector-ref table 3))
(define (%set-count! table n) (vector-set! table 1 n))
(define (%set-buckets! table buckets) (vector-set! table 2 buckets))
(define (%set-others! table entries) (vector-set! table 3 entries))
(define (%make-entry key value hash) (vector key value hash))
(define (%entry-key entry) (vector-ref entry 0))
(define (%entry-value entry) (vector-ref entry 1))
(define (%entry-hash entry) (vector-ref entry 2))
(define (%set-entry-value! entry value) (vector-set! entry 1 value))

;; The entry of key in a list of entries, or #f. hash is key's hash.
(define (%find-entry entries key hash)
  (if (string? key)
      (let loop ((l entries))
        (cond ((null? l) #f)
              ((and (= hash (%entry-hash (car l)))
                    (string? (%entry-key (car l)))
                    (string=? key (%entry-key (car l))))
               (car l))
              (else (loop (cdr l)))))
      (let loop ((l entries))
        (cond ((null? l) #f)
              ((and (= hash (%entry-hash (car l))) (number? (%entry-key (car l))))
               (car l))
              (else (loop (cdr l)))))))

(define (%find-other entries key)
  (let loop ((l entries))
    (cond ((null? l) #f)
          ((equal? key (%entry-key (car l))) (car l))
          (else (loop (cdr l))))))

;; Strings and integers go to the buckets, every other key to the list.
(define (%hashed? key) (or (string? key) (number? key)))

;; The hash of a key of the buckets; 0 for the others.
(define (%hash key)
  (cond ((string? key) (%string-hash key))
        ((number? key) key)
        (else 0)))

;; The entry of key, whose hash is given, in table, or #f.
(define (%entry table key hash)
  (if (%hashed? key)
      (let ((buckets (%buckets table)))
        (%find-entry (vector-ref buckets (modulo hash (vector-length buckets))) key hash))
      (%find-other (%others table) key)))

;; About twice the buckets, every entry moved to the bucket of its hash.
(define (%grow! table)
  (let ((old (%buckets table)))
    (let ((new (make-vector (%next-size (vector-length old)) '())))
      (for-each
       (lambda (bucket)
         (for-each
          (lambda (entry)
            (let ((i (modulo (%entry-hash entry) (vector-length new))))
              (vector-set! new i (cons entry (vector-ref new i)))))
          bucket))
       (vector->list old))
      (%set-buckets! table new))))

;; A new entry for a key known to be missing.
(define (%add! table key value hash)
  (if (%hashed? key)
      (let ((buckets (%buckets table)))
        (let ((i (modulo hash (vector-length buckets))))
          (vector-set! buckets i (cons (%make-entry key value hash) (vector-ref buckets i)))))
      (%set-others! table (cons (%make-entry key value hash) (%others table))))
  (%set-count! table (+ 1 (table-count table)))
  (if (> (table-count table) (vector-length (%buckets table)))
      (%grow! table)))

(define (table-ref table key . options)
  (let ((entry (%entry table key (%hash key))))
    (cond (entry (%entry-value entry))
          ((pair? options) (car options))
          (else #f))))

(define (table-contains? table key)
  (if (%entry table key (%hash key)) #t #f))

(define (table-set! table key value)
  (let ((hash (%hash key)))
    (let ((entry (%entry table key hash)))
      (if entry
          (%set-entry-value! entry value)
          (%add! table key value hash)))))

(define (table-update! table key procedure default)
  (let ((hash (%hash key)))
    (let ((entry (%entry table key hash)))
      (if entry
          (%set-entry-value! entry (procedure (%entry-value entry)))
          (%add! table key (procedure default) hash)))))

;; entries without the one entry given.
(define (%without entries entry)
  (let loop ((l entries) (acc '()))
    (cond ((null? l) (reverse acc))
          ((eqv? (car l) entry) (append (reverse acc) (cdr l)))
          (else (loop (cdr l) (cons (car l) acc))))))

(define (table-delete! table key)
  (let ((entry (%entry table key (%hash key))))
    (if entry
        (begin
          (if (%hashed? key)
              (let ((buckets (%buckets table)))
                (let ((i (modulo (%entry-hash entry) (vector-length buckets))))
                  (vector-set! buckets i (%without (vector-ref buckets i) entry))))
              (%set-others! table (%without (%others table) entry)))
          (%set-count! table (- (table-count table) 1))))))

;; Every entry of table, as one list.
(define (%entries table)
  (fold-left (lambda (acc bucket) (append bucket acc))
             (%others table)
             (vector->list (%buckets table))))

(define (table-keys table)
  (map %entry-key (%entries table)))

(define (table-values table)
  (map %entry-value (%entries table)))

(define (table->alist table)
  (map (lambda (entry) (cons (%entry-key entry) (%entry-value entry))) (%entries table)))

(define (table-for-each table procedure)
  (for-each (lambda (entry) (procedure (%entry-key entry) (%entry-value entry)))
            (%entries table)))
