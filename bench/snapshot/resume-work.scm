; A new process resumes the state saved after the work and counts the lists.
(portal-resume "work.snap")
(length lists)
